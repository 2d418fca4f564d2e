#!/usr/bin/env bash
# Runs each test program given with an empty home folder, no settings, data or cache folder
# of its own (so the home's would be used), and an empty temporary folder: afterwards the
# home must still be empty, and nothing may be left in the temporary folder. A test that
# writes settings, a desktop folder or a cache without a folder of its own shows up here.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: empty_home.sh TEST-PROGRAM..."; exit 2; }
base=$(mktemp -d)
trap 'chmod -R u+rwX "$base"; rm -rf "$base"' EXIT
home="$base/home"
tmp="$base/tmp"
run="$base/run"
mkdir -p "$home" "$tmp" "$run"
chmod 700 "$run"

status=0
for program in "$@"; do
  name=$(basename "$program")
  clean=yes
  if ! env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u TEMP \
         HOME="$home" TMPDIR="$tmp" XDG_RUNTIME_DIR="$run" QT_QPA_PLATFORM=offscreen \
         "$program" >"$base/$name.log" 2>&1; then
    echo "$name failed:"
    tail -n 40 "$base/$name.log"
    status=1
    continue
  fi
  left=$(cd "$home" && find . -mindepth 1 | sort)
  if [ -n "$left" ]; then
    echo "$name wrote into the home folder:"
    echo "$left"
    clean=no
    rm -rf "${home:?}"/* "${home:?}"/.[!.]* 2>/dev/null || true
  fi
  left=$(cd "$tmp" && find . -mindepth 1 | sort)
  if [ -n "$left" ]; then
    echo "$name left in the temporary folder:"
    echo "$left"
    clean=no
    chmod -R u+rwX "$tmp"
    rm -rf "${tmp:?}"/* "${tmp:?}"/.[!.]* 2>/dev/null || true
  fi
  if [ "$clean" = yes ]; then
    echo "$name: home and temporary folder left empty"
  else
    status=1
  fi
done
exit "$status"
