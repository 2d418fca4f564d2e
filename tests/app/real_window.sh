#!/usr/bin/env bash
# Starts the program with a fresh home folder under Xvfb and a window manager, waits for its
# window, checks the client area, the icon and class the X server holds for it, and the
# settings of a first start, saves screenshots (with the keyboard focus on a button, and at
# twice the scale), and closes the window.
set -euo pipefail
program=$1 out=$2 desktop_entry=$3
source "$(dirname "$0")/x_session.sh"
start_session --screenshots "$out"

# Files handed over on the command line join the list: a long path shows its file name.
deep="$HOME/Scans from the office scanner/2024/Quarterly reports and the letters that came with them"
mkdir -p "$deep"
touch "$deep/invoice-0001.tif" "$HOME/letter.tif"
start_program "$program" -- "$deep/invoice-0001.tif" "$HOME/letter.tif"
size=$(client_size "$main")
echo "client area: $size"
[ "$size" = "536x414" ] || fail "expected a client area of 536x414"

# The window carries the program's icon, in every size that fits one X request, and its
# class is the one the desktop entry names, so docks and task switchers match the two.
# _NET_WM_ICON holds, one after the other, each image's width, height and pixels (ARGB); the
# images are listed with the number of their pixels that are not fully transparent.
icons=$(xprop -id "$main" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON |
  sed 's/^_NET_WM_ICON=//' | tr -d ' ' | tr ',' '\n' | awk '
    left == 0 && width == "" { width = $1; next }
    left == 0 { left = width * $1; size = width "x" $1; seen = 0; next }
    { if ($1 >= 16777216) seen++; if (--left == 0) { printf "%s:%d ", size, seen; width = "" } }
    END { if (left > 0 || width != "") printf "cut-short" }')
echo "window icon: $icons"
[[ "$icons" =~ ^128x128:[1-9][0-9]*\ 48x48:[1-9][0-9]*\ 32x32:[1-9][0-9]*\ $ ]] \
  || fail "expected a window icon drawn in 128, 48 and 32 pixels, not: ${icons:-none}"
class=$(xprop -id "$main" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\(.*\)", "\(.*\)"$/\1 \2/p')
echo "window class: $class"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_entry")
[ -n "$wm_class" ] || fail "the desktop entry names no StartupWMClass"
[ "$class" = "folioshear $wm_class" ] \
  || fail "WM_CLASS is \"$class\", the desktop entry expects the class \"$wm_class\""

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
