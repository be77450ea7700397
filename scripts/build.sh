#!/usr/bin/env bash
# Configures and builds into build/ (or the folder in BUILD_DIR) with warnings as errors.
# Extra CMake options may be passed as arguments, e.g. -DUPDATER_SANITIZE=address; TARGETS
# (space-separated) builds only those targets.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" ${TARGETS:+--target $TARGETS}
