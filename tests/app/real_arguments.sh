#!/usr/bin/env bash
# The window's command line on a real X server: Qt acts only on its options before "--"; after
# it, "-reverse" and "-platform a.tif" are files in the list and the window stays left to
# right; "-reverse" before it turns the window right to left (so the check can fail). A name
# that is not UTF-8 given there is listed with its byte as \xHH and named in the final box.
# Read through AT-SPI on the test's own session bus, as a screen reader reads the window.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x_session.sh"
start_session --screen-reader --own-temp
mkdir -p "$work/in" "$HOME/out"
cd "$work/in"
convert -size 60x40 xc:white a.tif
convert -size 60x40 xc:white "$(printf 'caf\351.tif')"

start_program "$program" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  -- -- -reverse -platform a.tif "$(printf 'caf\351.tif')"
timeout 90 /usr/bin/python3 "$here/window_arguments.py" "$app_pid" left-to-right \
  "$work/in/-reverse" "$work/in/-platform" "$work/in/a.tif" "$work/in/caf\\xE9.tif" \
  || fail "the files after -- are not as given"
close_program
[ -f "$HOME/a_1.tiff" ] || fail "a.tif was not split"

start_program "$program" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 -- -reverse a.tif
timeout 90 /usr/bin/python3 "$here/window_arguments.py" "$app_pid" right-to-left \
  || fail "-reverse before -- did not reach Qt"
close_program
echo "real arguments: ok"
