#!/usr/bin/env bash
# The end of a run as a person meets it in real windows, on a real X server with a window
# manager: a long name in the bar's caption; a final box of many long names that stays on the
# screen; and a run that ends while the user works in another program: the box waits without
# taking the focus, the window asks for attention, and Enter typed in the other program stays
# there.
set -euo pipefail
program=$1 out=$2
source "$(dirname "$0")/x_session.sh"
start_session --own-temp --screenshots "$out"

# frame_on_screen ID: the window with its frame lies within the screen; prints its extent.
frame_on_screen() {
  local id=$1 x y w h l r t b sw sh
  read -r x y w h < <(xwininfo -id "$id" | awk '
    /Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
  IFS=', ' read -r l r t b < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/^.* = //p')
  read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
  echo "box with its frame: $((x - ${l:-0})),$((y - ${t:-0})) to $((x + w + ${r:-0})),$((y + h + ${b:-0})) on a screen of ${sw}x${sh}"
  [ $((x - ${l:-0})) -ge 0 ] && [ $((y - ${t:-0})) -ge 0 ] &&
    [ $((x + w + ${r:-0})) -le "$sw" ] && [ $((y + h + ${b:-0})) -le "$sh" ]
}

# The files: one page with a long name, then many files without pages, with long names.
mkdir -p "$work/in"
long="Quarterly report of the northern office with the letters that came with it, scanned on the last day of March 2024.tif"
convert -size 200x100 xc:white "$work/in/$long"
# The tool takes its time on it, so that a run lasts long enough to watch and to turn away from.
slow_tool "$work/in/$long"
inputs=("$work/in/$long")
for i in $(seq 1 24); do
  name="$i-$(printf 'n%.0s' $(seq 180))-end$i.tif"
  echo "not a picture" >"$work/in/$name"
  inputs+=("$work/in/$name")
done
start_program "$program" "PATH=$work/slow:$PATH" -- "${inputs[@]}"

# The run in front of the user: the caption names the long file; the final box fits.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
click 268 357
sleep 1.5
import -display "$display" -window "$main" "$out/folioshear-long-caption.png"
echo "screenshot: $out/folioshear-long-caption.png"
dialog=$(wait_for_dialog) || fail "no final box"
sleep 0.3
frame_on_screen "$dialog" || fail "the final box does not fit the screen"
import -display "$display" -window root "$out/folioshear-final-box.png"
echo "screenshot: $out/folioshear-final-box.png"
xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
press Return
wait_until_closed "$dialog"

# The same run again, while the user turns to another program: the box comes without taking
# the focus; the user's Enter goes to their program; the window asks for attention.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
click 268 357
xmessage -name other -buttons okay:0 -default okay "another program" >"$work/other.log" 2>&1 &
other_pid=$!
other=""
for _ in $(seq 100); do
  other=$(xdotool search --onlyvisible --classname "^other$" 2>/dev/null | head -n 1 || true)
  [ -n "$other" ] && break
  sleep 0.05
done
[ -n "$other" ] || fail "the other program's window did not show"
xdotool windowactivate --sync "$other"
dialog=$(wait_for_dialog) || fail "no final box after the second run"
sleep 0.5
active=$(xdotool getactivewindow)
[ "$active" = "$other" ] ||
  fail "the final box took the focus: window $active is active, not $other (main $main, box $dialog)"
echo "the focus stayed with the other program"
xprop -id "$main" _NET_WM_STATE | grep -q _NET_WM_STATE_DEMANDS_ATTENTION \
  || xprop -id "$main" WM_HINTS | grep -qi urgency \
  || fail "the window does not ask for attention: $(xprop -id "$main" _NET_WM_STATE WM_HINTS)"
echo "the window asks for attention"
press Return
for _ in $(seq 50); do kill -0 "$other_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$other_pid" 2>/dev/null && { kill "$other_pid"; fail "Enter did not reach the other program"; }
wait "$other_pid" || true
xwininfo -id "$dialog" 2>/dev/null | grep -q IsViewable || fail "the user's Enter closed the final box"
echo "Enter went to the other program; the final box waits"
# Back in the window, a click on "Clear List" does nothing but bring the box forward, as a
# modal box would; Enter then answers the box.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
click 136 264
for _ in $(seq 50); do
  [ "$(xdotool getactivewindow)" = "$dialog" ] && break
  sleep 0.1
done
[ "$(xdotool getactivewindow)" = "$dialog" ] \
  || fail "back in the window, the final box did not take the focus"
press Return
wait_until_closed "$dialog"
echo "back in the window, the box had the focus and Enter answered it"
# The list was left as it was: a run over it takes the slow tool's time again (an empty list
# would answer at once).
started=$(date +%s%N)
click 268 357
dialog=$(wait_for_dialog) || fail "no final box after the third run"
took=$(( ($(date +%s%N) - started) / 1000000 ))
[ "$took" -ge 2500 ] || fail "the third run ended after $took ms: the list was emptied"
xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
press Return
wait_until_closed "$dialog"
close_program
echo "real finish: ok"
