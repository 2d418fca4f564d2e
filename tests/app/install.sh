#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs of it.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "$*"; exit 1; }
for path in bin/folioshear bin/folioshear-cli \
            share/folioshear/HAND-M.CUR share/folioshear/drag.ico share/folioshear/x/o.cjs \
            share/icons/hicolor/scalable/apps/io.github.quorvane.Folioshear.svg; do
  [ -e "$prefix/$path" ] || fail "missing after install: $path"
done
for size in 256 128 48 32; do
  [ -e "$prefix/share/icons/hicolor/${size}x${size}/apps/io.github.quorvane.Folioshear.png" ] \
    || fail "missing icon of $size pixels"
done
samples=$(find "$prefix/share/folioshear/Samples" -name '*.tif' | wc -l)
[ "$samples" -eq 3 ] || fail "expected three sample files, found $samples"

desktop="$prefix/share/applications/io.github.quorvane.Folioshear.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop"
grep -qx 'MimeType=image/tiff;' "$desktop" || fail "the desktop entry does not offer image/tiff"
appstreamcli validate --no-net "$prefix/share/metainfo/io.github.quorvane.Folioshear.metainfo.xml"
echo "install: ok"
