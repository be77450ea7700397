#!/usr/bin/env bash
# Installs what is missing, runs every fuzz target briefly (build-fuzz/, clang), then builds and
# runs every test with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, a private
# JACK server for the MIDI tests). Any failure or sanitizer report fails it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
bash "$here/scripts/fuzz.sh" --short
bash "$here/scripts/sanitize.sh" address
