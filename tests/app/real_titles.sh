#!/usr/bin/env bash
# Opens each kind of window the program shows, on a real X server with a window manager, and
# reads its title back from the X server: every title is exactly the program's own text,
# with nothing appended. Message boxes are wide enough for their title. The buttons are
# pressed as a user does: by mouse, and by Enter on the focused button.
set -euo pipefail
program=$1 out=$2
source "$(dirname "$0")/x_session.sh"
start_session --screenshots "$out"

# expect_dialog TITLE: the dialog that opened has that title; its id in $dialog.
expect_dialog() {
  dialog=$(wait_for_dialog) || fail "no dialog opened (expected \"$1\")"
  expect_title "$dialog" "$1"
  # Keys typed next go to it, whichever way the window manager hands out the focus.
  xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
}

# A box is wide enough for its title beside the window manager's buttons.
expect_wide_box() {
  local width
  width=$(client_size "$dialog" | cut -dx -f1)
  [ "$width" -ge 260 ] || fail "a box of $width pixels is too narrow for its title"
}

start_program "$program"
expect_title "$main" "Folioshear"

# Help by mouse: a box titled by the program.
click 268 21
expect_dialog "Folioshear"
expect_wide_box
sleep 0.3
import -display "$display" -window root "$out/folioshear-box.png"
press Escape
wait_until_closed "$dialog"

# The focus is back on Help: Enter presses it.
xdotool windowactivate --sync "$main"
press Return
expect_dialog "Folioshear"
press Return
wait_until_closed "$dialog"

# Add TIFF File(s): the open-file dialog.
click 136 230
expect_dialog "Add File(s) - Hold Ctrl or Shift to select multiple files"
press Escape
wait_until_closed "$dialog"

# Add All TIFF File(s) In Folder: the extension prompt; Cancel ends the command.
click 400 230
expect_dialog "Folioshear"
press Escape
wait_until_closed "$dialog"

# "..." beside the output folder: the folder picker.
click 488 313
expect_dialog "Please select folder:"
press Escape
wait_until_closed "$dialog"
close_program

# A hand cursor that is no picture: the start-up reports it in the error box, before the
# window shows. The program copied beside such a file takes that folder as its own.
mkdir -p "$work/app"
cp "$program" "$work/app/folioshear"
echo "not a picture" >"$work/app/HAND-M.CUR"
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb "$work/app/folioshear" >"$work/app.log" 2>&1 &
app_pid=$!
main=""
expect_dialog "Application Error"
expect_wide_box
press Return
wait_until_closed "$dialog"
main=$(wait_for_window '^Folioshear$') || fail "the window did not show after the error box"
close_program
echo "real titles: ok"
