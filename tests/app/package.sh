#!/usr/bin/env bash
# Makes the Debian package from this build with CPack, into a folder of its own, and checks
# it as a user's apt and Debian's lintian would: the file name, the files a desktop and a
# shell need, the dependencies, the control fields, the hardening of the programs, and no
# error or warning from lintian.
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps lintian readelf; do
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/install-deps installs it)"
done

arch=$(dpkg --print-architecture)
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack could not make the package"; }
deb="$work/folioshear_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work"; fail "no package named folioshear_${version}_${arch}.deb"; }
echo "package: $(basename "$deb")"

# The files: both programs, both manual pages (compressed), the desktop entry, the icons,
# the metainfo, the program's own files, the copyright file and the changelog.
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for path in /usr/bin/folioshear /usr/bin/folioshear-cli \
            /usr/share/man/man1/folioshear.1.gz /usr/share/man/man1/folioshear-cli.1.gz \
            /usr/share/applications/io.github.quorvane.Folioshear.desktop \
            /usr/share/metainfo/io.github.quorvane.Folioshear.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/io.github.quorvane.Folioshear.svg \
            /usr/share/folioshear/HAND-M.CUR /usr/share/folioshear/drag.ico \
            /usr/share/folioshear/x/o.cjs \
            /usr/share/doc/folioshear/copyright /usr/share/doc/folioshear/changelog.gz; do
  grep -qx "$path" <<<"$files" || fail "the package lacks $path"
done
for size in 256 128 48 32; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/io.github.quorvane.Folioshear.png" \
    <<<"$files" || fail "the package lacks the icon of $size pixels"
done
samples=$(grep -c '^/usr/share/folioshear/Samples/.*\.tif$' <<<"$files" || true)
[ "$samples" -eq 3 ] || fail "expected three sample files in the package, found $samples"
# Nothing of the build or the tests comes along.
stray=$(grep -E 'test|bench|/usr/local|\.a$|/include/' <<<"$files" || true)
[ -z "$stray" ] || fail "the package holds files it should not: $stray"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = folioshear ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || fail "Version is \"$(field Version)\", not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is \"$(field Architecture)\""
[ "$(field Section)" = graphics ] || fail "Section is \"$(field Section)\""
depends=$(field Depends)
echo "Depends: $depends"
# Each dependency by name, whatever version it asks for.
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for package in libtiff-tools libc6 libstdc++6 libtiff6 libqt6core6 libqt6gui6 libqt6widgets6; do
  grep -qx "$package" <<<"$names" || fail "Depends lacks $package: $depends"
done
grep -q 'qt6-wayland' <<<"$(field Recommends)" || fail "Recommends lacks qt6-wayland"
grep -q 'bash-builtins' <<<"$(field Recommends)" || fail "Recommends lacks bash-builtins"
[ -n "$(field Description)" ] || fail "no Description"

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
copyright="$work/root/usr/share/doc/folioshear/copyright"
grep -q '^Copyright: .*Quorvane' "$copyright" || fail "the copyright file names no holder"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file states no MIT (Expat) licence"
zcat "$work/root/usr/share/doc/folioshear/changelog.gz" | head -n 1 |
  grep -q "^folioshear ($version) " || fail "the changelog does not begin with $version"

# The programs: stripped, position-independent, read-only relocations bound at start,
# stack protector and fortified functions.
for program in folioshear folioshear-cli; do
  binary="$work/root/usr/bin/$program"
  # Read whole, so that grep stopping early cannot break the pipe.
  header=$(readelf -h "$binary")
  segments=$(readelf -lW "$binary")
  dynamic=$(readelf -dW "$binary")
  sections=$(readelf -SW "$binary")
  symbols=$(readelf -W --dyn-syms "$binary")
  grep -q 'Type: *DYN' <<<"$header" || fail "$program is no PIE"
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no RELRO segment"
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "$program is not bound now"
  grep -q '\.debug_\|\.symtab' <<<"$sections" && fail "$program is not stripped"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  grep -Eq '__[a-z]+_chk@' <<<"$symbols" || fail "$program has no fortified calls"
done

# lintian: every error and warning fails; what it only notes is printed.
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1 \
  || { cat "$work/lintian.log"; fail "lintian finds fault with the package"; }
cat "$work/lintian.log"
echo "package: ok"
