#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/, a private JACK server for the MIDI tests), then a
# short run of every fuzz target (build-fuzz/, clang). Any failure or sanitizer report fails it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
bash "$here/scripts/sanitize.sh" address
bash "$here/scripts/fuzz.sh" --short
