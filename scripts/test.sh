#!/usr/bin/env bash
# Installs what is missing, builds, starts a private JACK server and runs every test with CTest.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build="${BUILD_DIR:-$here/build}"

# shellcheck source=jack.sh
. "$here/scripts/jack.sh"
trap jack_server_stop EXIT
jack_server_start updater-test "$build/jackd-test.log"

export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure --timeout 300 -j 2

# Hostile input: a short run of every fuzz target (its own clang build in build-fuzz/).
bash "$here/scripts/fuzz.sh" --short
