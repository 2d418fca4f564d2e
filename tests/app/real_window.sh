#!/usr/bin/env bash
# Starts the program with a fresh home folder under Xvfb and a window manager, waits for its
# window, checks the client area and the settings of a first start, saves screenshots (with
# the keyboard focus on a button, and at twice the scale), and closes the window.
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
source "$(dirname "$0")/x_session.sh"
start_session

# Files handed over on the command line join the list: a long path shows its file name.
deep="$HOME/Scans from the office scanner/2024/Quarterly reports and the letters that came with them"
mkdir -p "$deep"
touch "$deep/invoice-0001.tif" "$HOME/letter.tif"
start_program "$program" -- "$deep/invoice-0001.tif" "$HOME/letter.tif"
size=$(client_size "$main")
echo "client area: $size"
[ "$size" = "536x414" ] || fail "expected a client area of 536x414"

settings="$XDG_CONFIG_HOME/Quorvane/Folioshear.ini"
for _ in $(seq 50); do [ -f "$settings" ] && break; sleep 0.1; done
grep -q '^Text1=' "$settings" || fail "Text1 was not stored: $(cat "$settings")"
grep -q '^Snapshot=' "$settings" || fail "Snapshot was not stored: $(cat "$settings")"
# A home without a desktop folder: the pages go to the home folder.
grep -qx "Text1=$HOME/" "$settings" || fail "expected Text1=$HOME/ in: $(cat "$settings")"

sleep 0.5  # let the first paint finish
import -display "$display" -window "$main" "$out/folioshear-window.png"
echo "screenshot: $out/folioshear-window.png"

# The keyboard focus shows, on the list's row and on a button: Tab from the list reaches
# "Add TIFF File(s)".
xdotool windowactivate --sync "$main"
click 268 80
sleep 0.3
import -display "$display" -window "$main" "$out/folioshear-focus-list.png"
press Tab
sleep 0.3
import -display "$display" -window "$main" "$out/folioshear-focus-button.png"
echo "screenshots: $out/folioshear-focus-list.png, $out/folioshear-focus-button.png"
close_program

# At twice the scale the window keeps its layout at twice the size.
start_program "$program" QT_SCALE_FACTOR=2 -- "$deep/invoice-0001.tif" "$HOME/letter.tif"
size=$(client_size "$main")
echo "client area at scale 2: $size"
[ "$size" = "1072x828" ] || fail "expected a client area of 1072x828 at scale 2"
sleep 0.5
import -display "$display" -window "$main" "$out/folioshear-window-scale2.png"
echo "screenshot: $out/folioshear-window-scale2.png"
close_program

# Interrupted from outside (the session ending, kill), the program ends as closing its window
# does, and cleanly.
for signal in TERM INT HUP; do
  start_program "$program"
  kill -s "$signal" "$app_pid"
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end on SIG$signal"
  wait "$app_pid" || fail "the program ended with a failure on SIG$signal"
  app_pid=""
done
echo "real window: ok"
