#!/usr/bin/env bash
# Builds the updater, updater-cli and the virtual amplifier and packs them, with the desktop entry,
# the icons, the manual pages and the rest of packaging/, into a .deb in dist/ (or the folder in
# OUT_DIR), the debug symbols into a -dbgsym .ddeb beside it. The build folder and type are
# build.sh's (BUILD_DIR, BUILD_TYPE; the default RelWithDebInfo keeps symbols to split off);
# extra CMake options may be passed as arguments. With lintian installed it checks the .deb.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
out="${OUT_DIR:-$here/dist}"
TARGETS="updater updater-cli virtual-amp" BUILD_DIR="$build" bash "$here/scripts/build.sh" "$@"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out"
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb "$out"/*.ddeb
if command -v lintian >/dev/null; then
    lintian --fail-on error "$out"/*.deb
fi
