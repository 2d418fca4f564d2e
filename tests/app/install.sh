#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs of it.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "$*"; exit 1; }
for path in bin/folioshear bin/folioshear-cli \
            share/man/man1/folioshear.1.gz share/man/man1/folioshear-cli.1.gz \
            share/doc/folioshear/copyright share/doc/folioshear/changelog.gz \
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

grep -qx 'StartupWMClass=Folioshear' "$desktop" \
  || fail "the desktop entry does not name the window's class"

# The manual pages: installed compressed where man finds them, and rendered without a
# warning, with the sections a reader looks for.
command -v man >/dev/null || fail "missing man (scripts/install-deps installs man-db)"
render() {
  local page="$prefix/share/man/man1/$1.1.gz"
  [ -f "$page" ] || fail "no manual page of $1"
  gzip -t "$page" || fail "the manual page of $1 is no gzip file"
  rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$prefix/man-warnings") \
    || fail "man cannot render the manual page of $1"
  [ ! -s "$prefix/man-warnings" ] \
    || fail "man warns about the manual page of $1: $(cat "$prefix/man-warnings")"
  # Found by name, as a user asks for it, once the prefix is on the manual path.
  MANPATH="$prefix/share/man" man -w "$1" >/dev/null \
    || fail "man does not find $1 under $prefix/share/man"
}

render folioshear-cli
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
  grep -qx "$section" <<<"$rendered" || fail "the manual page has no $section section"
done
for option in --output --extension --jobs --quiet --dry-run --help --version; do
  grep -q -- "$option" <<<"$rendered" || fail "the manual page does not tell of $option"
done

# The window's page tells of every button by its caption, and of the files it keeps.
render folioshear
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || fail "the window's manual page has no $section section"
done
for caption in "Add TIFF File(s)" "Add All TIFF File(s) In Folder" "Clear List" \
               "Load Sample/Example Files" "Save Results To This Folder" "Start Splitting" \
               "Help" "Folioshear.ini" "folioshear-cli(1)"; do
  grep -qF -- "$caption" <<<"$rendered" || fail "the window's manual page does not tell of $caption"
done
# The bash completion, where bash-completion finds it by the command's name; loaded by bash, it
# completes the command's options.
completion="$prefix/share/bash-completion/completions/folioshear-cli"
[ -f "$completion" ] || fail "no bash completion of folioshear-cli"
offered=$(bash --norc --noprofile -c 'source "$1" && COMP_WORDS=(folioshear-cli --ou) &&
  COMP_CWORD=1 && _folioshear_cli && printf "%s\n" "${COMPREPLY[@]}"' sh "$completion")
[ "$offered" = "--output" ] || fail "the installed completion offers \"$offered\" for --ou"
echo "install: ok"
