#!/usr/bin/env bash
# "Check Pages" on a real X server, as a screen reader user meets it (AT-SPI on the test's own
# session bus): with documents cut at blank pages kept in the settings, Ctrl+Shift+P opens the
# view of the listed file, whose thumbnails are read as their page number and role; a page
# chosen through AT-SPI and marked as a separator is read with its new role, OK names the file
# on the bar below "Start Splitting", and the run cuts the stack where the marks say.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x_session.sh"
start_session --screen-reader --own-temp
mkdir -p "$work/in" "$HOME/out" "$XDG_CONFIG_HOME/Quorvane"
# Four pages: ink, blank, ink, ink.
convert -size 120x160 xc:black xc:white xc:black xc:black "$work/in/scan.tif"
settings="$XDG_CONFIG_HOME/Quorvane/Folioshear.ini"
printf '[Folioshear]\nText1=%s/out/\nSplitAt=blank\n' "$HOME" >"$settings"

start_program "$program" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 -- "$work/in/scan.tif"
timeout 120 /usr/bin/python3 "$here/check_pages.py" "$app_pid" "$main" \
  || fail "Check Pages is not as a screen reader user needs it"
close_program

# Documents at the blank page 2 and at page 3, marked: pages 1 and 4 each a file of their own.
count=$(cd "$HOME/out" && ls | wc -l)
[ "$count" = 2 ] || fail "the run made: $(cd "$HOME/out" && ls)"
for file in "$HOME/out"/*; do
  pages=$(tiffinfo "$file" 2>/dev/null | grep -c 'Image Width')
  [ "$pages" = 1 ] || fail "$file holds $pages pages"
done
echo "real check pages: ok"
