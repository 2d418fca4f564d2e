#!/usr/bin/env bash
# The window as a screen reader reads it: the program on a real X server exposes itself over
# AT-SPI on the test's own session bus (run under dbus-run-session, which starts the
# accessibility bus on demand), and accessible_tree.py walks it with pyatspi and drives a run.
set -euo pipefail
program=$1
source "$(dirname "$0")/x_session.sh"
start_session --screen-reader --own-temp

mkdir -p "$work/in"
long="Quarterly report of the northern office with the letters that came with it, scanned on the last day of March 2024.tif"
convert -size 200x100 xc:white "$work/in/$long"
# The tool takes its time on the long-named file, so that the caption can be read.
slow_tool "$work/in/$long"
echo "not a picture" >"$work/in/photo.tif"

start_program "$program" "PATH=$work/slow:$PATH" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  -- "$work/in/$long" "$work/in/photo.tif"
timeout 90 /usr/bin/python3 "$(dirname "$0")/accessible_tree.py" "$app_pid" "$long" \
  "$work/in/photo.tif" || fail "the accessible tree is not as a screen reader needs it"
close_program

# A run of many small files: a screen reader hears the bar's caption a few times a second,
# and the caption at rest last.
mkdir -p "$work/many"
for i in $(seq 300); do echo "not a picture" >"$work/many/note$i.tif"; done
start_program "$program" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 -- "$work/many"
timeout 150 /usr/bin/python3 "$(dirname "$0")/description_events.py" "$app_pid" \
  || fail "a screen reader hears the bar's caption too often, or not last"
close_program
echo "real accessible: ok"
