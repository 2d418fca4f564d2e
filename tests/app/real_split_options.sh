#!/usr/bin/env bash
# The split options on a real X server, as a screen reader user meets them (AT-SPI on the
# test's own session bus): a choice kept in the settings is on the bar below "Start Splitting"
# as its description, a run with it names it in the final box and makes only the pages chosen,
# Ctrl+Shift+O opens the "Split Options" dialog whose fields, example and buttons are read and
# pressed through AT-SPI, and "Restore Defaults" then OK bring the bar back to "Progress Bar"
# and the defaults into the settings file.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x_session.sh"
start_session --screen-reader --own-temp
mkdir -p "$work/in" "$HOME/out" "$XDG_CONFIG_HOME/Quorvane"
# Three pages.
convert -size 60x40 xc:white xc:gray xc:black "$work/in/scan.tif"
settings="$XDG_CONFIG_HOME/Quorvane/Folioshear.ini"
printf '[Folioshear]\nText1=%s/out/\nSplitPages=2-3\n' "$HOME" >"$settings"

start_program "$program" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 -- "$work/in/scan.tif"
timeout 120 /usr/bin/python3 "$here/split_options.py" "$app_pid" "$main" \
  || fail "the split options are not as a screen reader user needs them"
close_program

landed=$(cd "$HOME/out" && ls)
[ "$landed" = "$(printf 'scan_2.tiff\nscan_3.tiff')" ] || fail "the run with pages 2-3 made: $landed"
grep -qx 'SplitPages=' "$settings" || fail "the defaults were not stored: $(cat "$settings")"
grep -qx 'SplitPagesPerFile=1' "$settings" || fail "the defaults were not stored: $(cat "$settings")"
echo "real split options: ok"
