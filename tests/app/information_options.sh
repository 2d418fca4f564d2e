#!/usr/bin/env bash
# folioshear --help and --version print and end, as every desktop program's do, before the
# window system is needed: with no display at all they still answer. A failed write of the
# answer is an exit status of 1 and a line on standard error.
set -euo pipefail
program=$1
version=$2
manual=$3
fail() { echo "$*"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# No display, and the platform the desktop would use: a window could not open here.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@"; }

for option in --version --help -h; do
  status=0
  run "$option" >"$out/stdout" 2>"$out/stderr" </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$option: exit status $status; stderr: $(cat "$out/stderr")"
  [ ! -s "$out/stderr" ] || fail "$option wrote to standard error: $(cat "$out/stderr")"
  case $option in
    --version)
      [ "$(cat "$out/stdout")" = "folioshear $version" ] \
        || fail "--version printed: $(cat "$out/stdout")" ;;
    *)
      head -n 1 "$out/stdout" | grep -qx 'Usage: folioshear \[--\] \[FILE\.\.\.\]' \
        || fail "$option printed: $(cat "$out/stdout")"
      grep -q -- '--version' "$out/stdout" || fail "$option does not name --version" ;;
  esac
  echo "$option: ok"
done

# The answer could not be written: the script that asked learns of it.
status=0
run --version >/dev/full 2>"$out/stderr" || status=$?
[ "$status" -eq 1 ] || fail "--version into a full device: exit status $status, expected 1"
grep -q '^folioshear: standard output could not be written' "$out/stderr" \
  || fail "--version into a full device said: $(cat "$out/stderr")"
echo "a failed write: ok"

# The manual page tells both options and the files on the command line.
text=$(MANWIDTH=80 man -l "$manual" 2>/dev/null | col -b)
for word in --help --version FILE; do
  grep -q -- "$word" <<<"$text" || fail "folioshear(1) does not mention $word"
done
echo "information options: ok"
