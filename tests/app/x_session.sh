# Sourced by the real-window tests: an X server of their own (Xvfb) with a window manager
# (openbox), a fresh home folder, the program started on it, and helpers that find its
# windows and read what the X server holds about them.
#
# After start_session: $work (removed at exit), $display, DISPLAY, HOME and the XDG folders.
# Its options: --own-temp makes a temporary folder of the session's own the program's TEMP;
# --screenshots FOLDER makes the folder the test keeps its screenshots in; --screen-reader
# asks for the test's own session bus and pyatspi, as the AT-SPI tests read the window.
# After start_program: $app_pid and $main (the main window's id).

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
app_pid=""

# stop PID: ends a child of this shell and waits until it has really gone, so that the next
# session (in this test or the next one) never meets its sockets, lock file or windows.
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop "$app_pid"
  stop "$wm_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
# Stopped from outside (a test's time running out), the session still ends in order.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# session_logs: what the X server and the window manager said, for a failure's report.
session_logs() {
  local log
  for log in xvfb wm; do
    [ -s "$work/$log.log" ] && { echo "--- $log output:"; cat "$work/$log.log"; }
  done
  return 0
}

fail() {
  echo "$*"
  [ -f "$work/app.log" ] && { echo "--- program output:"; cat "$work/app.log"; }
  session_logs
  exit 1
}

start_session() {
  local own_temp="" screen_reader=""
  while [ $# -gt 0 ]; do
    case $1 in
      --own-temp) own_temp=yes ;;
      --screenshots) shift; mkdir -p "$1" ;;
      --screen-reader) screen_reader=yes ;;
      *) fail "start_session: unknown option $1" ;;
    esac
    shift
  done
  for tool in Xvfb openbox xdotool xprop xwininfo xdpyinfo import; do
    command -v "$tool" >/dev/null || fail "missing $tool (scripts/install-deps installs it)"
  done
  # Xvfb picks a free display itself, whatever other servers run, and writes its number
  # once it is ready; -noreset keeps it from starting over whenever its last client leaves
  # (as each probe below does), when a connection at that moment would be refused.
  : >"$work/display"
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=""
  for _ in $(seq 100); do
    # The number is complete once its line has ended.
    if [ "$(wc -l <"$work/display")" -ge 1 ]; then
      display=$(head -n 1 "$work/display")
      break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ "$display" =~ ^[0-9]+$ ]] || fail "Xvfb did not start"
  display=":$display"
  export DISPLAY=$display
  # The display takes connections before anything else is started on it.
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb on $display ended"
    sleep 0.1
  done
  xdpyinfo >/dev/null 2>&1 || fail "the display $display takes no connections"

  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
  export XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_STATE_HOME="$work/home/.local/state"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"

  # A window manager puts frames and title bars around the windows, as on a desktop; it
  # announces itself on the root window once it manages the screen.
  openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm_pid" 2>/dev/null || fail "openbox ended on $display"
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    fail "openbox did not take the screen $display"

  if [ -n "$screen_reader" ]; then
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] ||
      fail "no session bus of the test's own (dbus-run-session)"
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
      fail "pyatspi is missing (scripts/install-deps installs python3-pyatspi)"
    # The scripts' shared module (screen_reader.py) is read from the checkout, never compiled
    # into it.
    export PYTHONDONTWRITEBYTECODE=1
  fi
  if [ -n "$own_temp" ]; then
    export TEMP="$work/temp"
    mkdir -p "$TEMP"
  fi
  return 0
}

# slow_tool FILE: a tiffsplit in $work/slow that takes 3 seconds over FILE and is the real
# tool otherwise, so that a run lasts long enough to watch. The run hands the tool a scratch
# name of its own, so FILE is known by its content, not by its name.
slow_tool() {
  local real
  real=$(command -v tiffsplit) || fail "tiffsplit is missing"
  mkdir -p "$work/slow"
  printf '#!/bin/sh\nfor a; do cmp -s -- "$a" %q && sleep 3 && break; done\nexec %q "$@"\n' \
    "$1" "$real" >"$work/slow/tiffsplit"
  chmod +x "$work/slow/tiffsplit"
}

# start_program PROGRAM [VAR=VALUE...] [-- ARGUMENT...]: starts it on the display, with
# those variables and arguments, and waits for its window.
start_program() {
  local program=$1
  shift
  local variables=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do variables+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb "${variables[@]}" "$program" "$@" \
    >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(wait_for_window '^Folioshear$') || fail "no window titled Folioshear appeared"
}

# wait_for_window REGEX: the id of the program's visible window whose name matches.
wait_for_window() {
  local id
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --pid "$app_pid" --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# wait_for_dialog: the id of the program's visible dialog window (message box, file dialog,
# input box) that is not the main window.
wait_for_dialog() {
  local id
  for _ in $(seq 150); do
    for id in $(xdotool search --onlyvisible --pid "$app_pid" --name '' 2>/dev/null || true); do
      [ "$id" = "${main:-}" ] && continue
      xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG' \
        && { echo "$id"; return 0; }
    done
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# wait_until_closed ID
wait_until_closed() {
  for _ in $(seq 100); do
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  fail "window $1 did not close"
}

# The title as the window manager reads it (_NET_WM_NAME, UTF-8), and the plain WM_NAME.
net_title() { xprop -notype -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'; }
plain_title() { xprop -notype -id "$1" WM_NAME | sed -n 's/^WM_NAME = "\(.*\)"$/\1/p'; }

# expect_title ID TEXT: both names are exactly TEXT.
expect_title() {
  local net plain
  net=$(net_title "$1")
  plain=$(plain_title "$1")
  [ "$net" = "$2" ] || fail "expected the title \"$2\", _NET_WM_NAME is \"$net\""
  [ "$plain" = "$2" ] || fail "expected the title \"$2\", WM_NAME is \"$plain\""
  echo "title: $2"
}

# client_size ID: WIDTHxHEIGHT of the window's client area.
client_size() {
  xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'
}

# click MAIN_X MAIN_Y: a left click at a point of the main window's client area.
click() {
  xdotool mousemove --window "$main" "$1" "$2" click 1
}

# press KEY...: keys to the window that has the focus, as a user types them.
press() {
  xdotool key --clearmodifiers "$@"
}

# close_program: Ctrl+Q in the main window; the program must end by itself, with success.
close_program() {
  xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
  press ctrl+q
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end when its window was closed"
  wait "$app_pid" || fail "the program ended with a failure"
  app_pid=""
}
