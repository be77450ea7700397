#!/usr/bin/env bash
# Packs the .deb from the build tree and checks it as a distribution would: lintian finds no
# error; the programs are stripped with their debug symbols in the -dbgsym .ddeb; the copyright
# file, the changelog, the manual pages, the icons, the desktop entry with its MIME type and the
# AppStream file are there and valid (the validators come with scripts/setup.sh). Then it unpacks
# the .deb into a scratch root and runs the installed programs from there with no display at
# all: --version and --help must answer before any window is made. Argument: the build tree.
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in lintian appstreamcli desktop-file-validate update-mime-database file readelf; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb="${debs[0]}"
ddebs=("$scratch"/out/*-dbgsym_*.ddeb)
[ ${#ddebs[@]} -eq 1 ] && [ -f "${ddebs[0]}" ] || fail "expected one -dbgsym .ddeb, found: ${ddebs[*]}"

info="$(dpkg-deb --info "$deb")"
grep -q '^ Package: kavro-zul-updater$' <<<"$info" || fail "package name: $info"
version="$(dpkg-deb --field "$deb" Version)"
# The libraries the programs load are named as dependencies, so apt brings them in.
for lib in libqt6widgets6 librtmidi; do
    grep -q "^ Depends:.*$lib" <<<"$info" || fail "no dependency on $lib: $info"
done
if grep -q '^ Maintainer:.*@localhost' <<<"$info"; then fail "maintainer on localhost: $info"; fi
# An extended description: lines after the summary.
[ "$(dpkg-deb --field "$deb" Description | wc -l)" -gt 3 ] || fail "no extended description"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
private=usr/lib/kavro-zul-updater
# The windowed program under the desktop entry's name; its file keeps the name "updater" that
# its settings file (updater.INI) is named after. The virtual amplifier stays out of PATH.
[ -L "$root/usr/bin/kavro-zul-updater" ] || fail "usr/bin/kavro-zul-updater is not a link"
[ "$(readlink "$root/usr/bin/kavro-zul-updater")" = "../lib/kavro-zul-updater/updater" ] ||
    fail "usr/bin/kavro-zul-updater links to $(readlink "$root/usr/bin/kavro-zul-updater")"
for f in usr/bin/updater-cli $private/updater $private/virtual-amp; do
    [ -x "$root/$f" ] && [ ! -L "$root/$f" ] || fail "$f is not an installed program"
done
for f in usr/bin/updater usr/bin/virtual-amp; do
    if [ -e "$root/$f" ]; then fail "$f is in every user's PATH"; fi
done

# Stripped, with each program's debug symbols in the .ddeb under its build id.
dbg="$scratch/dbg"
dpkg-deb -x "${ddebs[0]}" "$dbg"
for f in usr/bin/updater-cli $private/updater $private/virtual-amp; do
    what="$(file -b "$root/$f")"
    [[ "$what" == *", stripped"* ]] || fail "$f is not stripped: $what"
    id="$(readelf -n "$root/$f" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')"
    [ -n "$id" ] || fail "$f has no build id"
    symbols="$dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    [ -f "$symbols" ] || fail "no debug symbols for $f ($symbols)"
    readelf -S "$symbols" | grep '\.debug_info' >/dev/null || fail "$symbols holds no debug information"
done

doc="$root/usr/share/doc/kavro-zul-updater"
grep -q '^Copyright: ' "$doc/copyright" || fail "no copyright file"
[ -f "$doc/changelog.gz" ] || fail "no changelog.gz"
first="$(zcat "$doc/changelog.gz" | sed -n 1p)"
[[ "$first" == "kavro-zul-updater ($version) "* ]] ||
    fail "the changelog's last entry is not this version ($version): $first"
for page in kavro-zul-updater kavro-zul-updater-virtual-amp; do
    f="$root/usr/share/man/man1/$page.1.gz"
    [ -f "$f" ] || fail "no manual page $page.1.gz"
    zgrep -q "^\.TH ${page^^} 1" "$f" || fail "$page.1.gz is not its page"
done

desktop="$root/usr/share/applications/kavro-zul-updater.desktop"
icons="$root/usr/share/icons/hicolor"
[ -f "$desktop" ] || fail "no desktop entry"
grep -q '<svg' "$icons/scalable/apps/kavro-zul-updater.svg" || fail "no SVG icon"
for size in 16 32 48 64 128 256; do
    png="$icons/${size}x${size}/apps/kavro-zul-updater.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    what="$(file -b "$png")"
    [[ "$what" == "PNG image data, $size x $size,"* ]] || fail "${size}x${size} icon is: $what"
done
grep -q '^Exec=kavro-zul-updater %f$' "$desktop" || fail "desktop entry does not open a file"
grep -q '^Icon=kavro-zul-updater$' "$desktop" || fail "desktop entry names another icon"
grep -q '^MimeType=application/x-sysex;$' "$desktop" || fail "desktop entry opens no firmware file"
# The entry's type is the one the package's MIME file gives *.syx.
mime="$scratch/mime"
mkdir -p "$mime/packages"
cp "$root/usr/share/mime/packages/kavro-zul-updater.xml" "$mime/packages/"
update-mime-database "$mime" || fail "the MIME file does not load"
grep -qx '50:application/x-sysex:\*\.syx' "$mime/globs2" || fail "*.syx is not application/x-sysex"
metainfo="$root/usr/share/metainfo/org.example.kavro_zul_updater.metainfo.xml"
grep -q '<launchable type="desktop-id">kavro-zul-updater.desktop</launchable>' "$metainfo" ||
    fail "the AppStream file does not launch the desktop entry"
desktop-file-validate "$desktop" || fail "desktop entry is not valid"
appstreamcli validate --no-net "$metainfo" || fail "the AppStream file is not valid"
lintian --fail-on error --display-level '>=warning' "$deb" || fail "lintian: see above"

# No display, no platform choice: only what a plain terminal has.
run() { env -i PATH=/usr/bin:/bin HOME="$scratch" timeout 30 "$@"; }
out="$(run "$root/usr/bin/updater-cli" --version)" || fail "updater-cli --version"
[[ "$out" =~ ^updater-cli\ [0-9]+\.[0-9]+ ]] || fail "updater-cli --version printed: $out"
updater="$root/usr/bin/kavro-zul-updater"
out="$(run "$updater" --version)" || fail "kavro-zul-updater --version"
[ "$out" = "kavro-zul-updater $version" ] || fail "kavro-zul-updater --version printed: $out"
out="$(run "$updater" --help)" || fail "kavro-zul-updater --help"
grep -q '^Usage: kavro-zul-updater .*\[FILE\]' <<<"$out" || fail "--help printed: $out"
grep -q -- '--version' <<<"$out" || fail "kavro-zul-updater --help does not list --version"
# Without those flags the same environment has no display to open: the window cannot start,
# so the answers above really came before any window was made.
if run "$updater" >/dev/null 2>&1; then
    fail "the updater started a window without a display"
fi
echo "deb installs and runs: $(basename "$deb")"
