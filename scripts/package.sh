#!/usr/bin/env bash
# Builds the updater, updater-cli and the virtual amplifier and packs them, with the desktop entry
# and the icon, into a .deb in dist/ (or the folder in OUT_DIR). The build folder and type are
# build.sh's (BUILD_DIR, BUILD_TYPE); extra CMake options may be passed as arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
out="${OUT_DIR:-$here/dist}"
TARGETS="updater updater-cli virtual-amp" BUILD_DIR="$build" bash "$here/scripts/build.sh" "$@"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out"
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
