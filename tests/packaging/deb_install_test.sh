#!/usr/bin/env bash
# Packs the .deb from the build tree, unpacks it into a scratch root and runs the installed
# programs from there with no display at all: --version and --help must answer before any window
# is made. Argument: the build tree.
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb="${debs[0]}"

info="$(dpkg-deb --info "$deb")"
grep -q '^ Package: kavro-zul-updater$' <<<"$info" || fail "package name: $info"
# The libraries the programs load are named as dependencies, so apt brings them in.
for lib in libqt6widgets6 librtmidi; do
    grep -q "^ Depends:.*$lib" <<<"$info" || fail "no dependency on $lib: $info"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/updater usr/bin/updater-cli usr/bin/virtual-amp; do
    [ -x "$root/$f" ] || fail "$f is not an installed program"
done
desktop="$root/usr/share/applications/kavro-zul-updater.desktop"
icon="$root/usr/share/icons/hicolor/scalable/apps/kavro-zul-updater.svg"
[ -f "$desktop" ] || fail "no desktop entry"
[ -f "$icon" ] || fail "no icon"
grep -q '^Exec=updater$' "$desktop" || fail "desktop entry does not start the installed updater"
grep -q '^Icon=kavro-zul-updater$' "$desktop" || fail "desktop entry names another icon"
grep -q '<svg' "$icon" || fail "icon is not an SVG picture"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop entry is not valid"
fi

# No display, no platform choice: only what a plain terminal has.
run() { env -i PATH=/usr/bin:/bin HOME="$scratch" timeout 30 "$@"; }
out="$(run "$root/usr/bin/updater-cli" --version)" || fail "updater-cli --version"
[[ "$out" =~ ^updater-cli\ [0-9]+\.[0-9]+ ]] || fail "updater-cli --version printed: $out"
out="$(run "$root/usr/bin/updater" --version)" || fail "updater --version"
[[ "$out" =~ ^updater\ [0-9]+\.[0-9]+ ]] || fail "updater --version printed: $out"
out="$(run "$root/usr/bin/updater" --help)" || fail "updater --help"
grep -q '^Usage: updater' <<<"$out" || fail "updater --help printed: $out"
grep -q -- '--version' <<<"$out" || fail "updater --help does not list --version"
# Without those flags the same environment has no display to open: the window cannot start,
# so the answers above really came before any window was made.
if run "$root/usr/bin/updater" >/dev/null 2>&1; then
    fail "the updater started a window without a display"
fi
echo "deb installs and runs: $(basename "$deb")"
