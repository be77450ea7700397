#!/usr/bin/env bash
# Installs what is missing, runs every fuzz target briefly (build-fuzz/, clang), then builds and
# runs every test twice: in the plain RelWithDebInfo build a user or a packager makes (build/),
# and with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/). Each run has a private
# JACK server for the MIDI tests; the plain build's ALSA tests run in a QEMU guest
# (scripts/alsa-guest.sh). Timing-dependent faults show in one build and hide in the
# other, so both must pass. Any failure or sanitizer report fails it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
bash "$here/scripts/fuzz.sh" --short

plain="${PLAIN_BUILD_DIR:-$here/build}"
start=$(date +%s)
BUILD_DIR="$plain" bash "$here/scripts/build.sh"
built=$(date +%s)
status=0
(
    # shellcheck source=jack.sh
    . "$here/scripts/jack.sh"
    trap jack_server_stop EXIT
    jack_server_start updater-plain "$plain/jackd.log" || exit 1
    export QT_QPA_PLATFORM=offscreen
    cd "$plain" && ctest --output-on-failure --timeout 600 -j 2 || exit 1
) || status=$?
echo "plain build: build $((built - start)) s, tests $(($(date +%s) - built)) s, exit $status"
[ "$status" -eq 0 ] || exit "$status"
# The driver's ALSA path and updater-cli on it, in a QEMU guest with a real ALSA sequencer (this
# machine's kernel has none). A guest that does not boot fails the run with its console log.
guest_start=$(date +%s)
(cd "$plain" && bash "$here/scripts/alsa-guest.sh" "$plain/tests/alsa/alsa_guest_tests") ||
    status=$?
echo "ALSA guest: $(($(date +%s) - guest_start)) s, exit $status"
[ "$status" -eq 0 ] || exit "$status"
LINUX_CLI="$plain/cli/updater-cli" bash "$here/scripts/windows.sh"

bash "$here/scripts/sanitize.sh" address
