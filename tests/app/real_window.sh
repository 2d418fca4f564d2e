#!/usr/bin/env bash
# Starts the program with a fresh home folder under Xvfb, waits for its window, checks the
# client area and the settings of a first start, saves a screenshot, and closes the window.
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for tool in Xvfb xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)"; exit 1; }
done

# Xvfb picks a free display itself and tells its number when it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  display=$(head -n 1 "$work/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
display=":$display"
export DISPLAY=$display

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
QT_QPA_PLATFORM=xcb "$program" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 150); do
  window=$(xdotool search --onlyvisible --name '^Folioshear$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { echo "the program ended early:"; cat "$work/app.log"; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "no window titled Folioshear appeared"; cat "$work/app.log"; exit 1; }

size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
echo "client area: $size"
[ "$size" = "536x414" ] || { echo "expected a client area of 536x414"; exit 1; }

settings="$XDG_CONFIG_HOME/Quorvane/Folioshear.ini"
for _ in $(seq 50); do [ -f "$settings" ] && break; sleep 0.1; done
grep -q '^Text1=' "$settings" || { echo "Text1 was not stored"; cat "$settings"; exit 1; }
grep -q '^Snapshot=' "$settings" || { echo "Snapshot was not stored"; cat "$settings"; exit 1; }

sleep 0.5  # let the first paint finish
import -display "$display" -window "$window" "$out/folioshear-window.png"
echo "screenshot: $out/folioshear-window.png"

# Close the window as a user would; the program must end by itself.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then echo "the program did not end when its window was closed"; exit 1; fi
wait "$app_pid" || { echo "the program ended with a failure:"; cat "$work/app.log"; exit 1; }
app_pid=""
echo "real window: ok"
