#!/usr/bin/env bash
# Closing the window while a run of large files goes on: the window goes at once, the run
# stops its tools and removes its folder, the program ends with success, and what landed in
# the output folder is whole pages only.
set -euo pipefail
program=$1 out=$2
source "$(dirname "$0")/x_session.sh"
start_session --own-temp --screenshots "$out"

# Enough large files that the run is still going when the window closes.
convert -size 1600x1600 xc:gray +noise Random -depth 8 -duplicate 24 "$work/big1.tif"
inputs=("$work/big1.tif")
for i in $(seq 2 12); do
  cp "$work/big1.tif" "$work/big$i.tif"
  inputs+=("$work/big$i.tif")
done
start_program "$program" -- "${inputs[@]}"
# Start Splitting, then close as soon as the first page has landed; a click that came
# before the window took input is given again (a second click during a run does nothing).
for attempt in 1 2 3; do
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  click 268 357
  for _ in $(seq 200); do [ -e "$HOME/big1_1.tiff" ] && break; sleep 0.02; done
  [ -e "$HOME/big1_1.tiff" ] && break
done
[ -e "$HOME/big1_1.tiff" ] || fail "the run did not start"
xdotool windowactivate --sync "$main" 2>/dev/null || true
press ctrl+q
# The key waits for the step of the run in progress (one file's pages landing); on a busy
# machine that can take seconds, so the test allows a minute and says how long it took.
closed=""
started=$(date +%s%N)
for _ in $(seq 600); do
  xwininfo -id "$main" 2>/dev/null | grep -q 'IsViewable' || { closed=yes; break; }
  sleep 0.1
done
[ -n "$closed" ] || fail "the window did not close during the run"
echo "the window closed $(( ($(date +%s%N) - started) / 1000000 )) ms after Ctrl+Q"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after its window closed"
wait "$app_pid" || fail "the program ended with a failure"
app_pid=""
pgrep -f "$TEMP/folioshear-" >/dev/null && fail "a tool of the run lives on"
leftover=$(find "$TEMP" -mindepth 1 | head -n 1)
[ -z "$leftover" ] || fail "the run left $leftover behind"
shopt -s nullglob
for page in "$HOME"/big*_*.tiff; do
  tiffinfo -D "$page" >/dev/null 2>&1 || fail "$page is not a whole page"
done
pages=("$HOME"/big*_*.tiff)
echo "closed during the run: ${#pages[@]} of 300 pages landed, each whole; nothing left behind"
[ "${#pages[@]}" -lt 300 ] || fail "the run had ended before the window closed"
echo "real close: ok"
