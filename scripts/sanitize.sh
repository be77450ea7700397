#!/usr/bin/env bash
# Builds the project with a sanitizer and runs its tests there, with a private JACK server and
# Qt's offscreen platform.
#
#   bash scripts/sanitize.sh address [ctest args...]   ASan + UBSan, build-asan/, every test
#   bash scripts/sanitize.sh thread  [ctest args...]   TSan, build-tsan/, every test: each one
#                                                      that starts threads (MIDI over JACK, the
#                                                      windows, the virtual amplifier, end to end
#                                                      and the faults) runs under it
#
# Under TSan the tests run several times slower; the build gives every test a correspondingly
# longer time limit (UPDATER_SANITIZE=thread). The TSan run is a manual one; CI runs ASan+UBSan.
# Extra arguments go to ctest (e.g. -R midi_components_test). Leaks inside system libraries are
# silenced by scripts/lsan.supp; scripts/tsan.supp makes TSan ignore only the memory accesses
# that uninstrumented system libraries (Qt, GLib, libjack) make themselves, each line with the
# reason it is there. Exits non-zero on any report.
#
# The JACK server the tests use is named by UPDATER_JACK_SERVER (default updater-asan or
# updater-tsan), so that runs by several people on one machine do not share a server; the
# programs that use JACK run under the machine-wide /tmp/jack-tests.lock. The build goes through
# ccache when it is installed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-}"
shift || true
case "$kind" in
address) build="${BUILD_DIR:-$here/build-asan}" ;;
thread) build="${BUILD_DIR:-$here/build-tsan}" ;;
*)
    echo "usage: $0 address|thread [ctest args...]" >&2
    exit 2
    ;;
esac

start=$(date +%s)
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DUPDATER_SANITIZE="$kind" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
built=$(date +%s)

# shellcheck source=jack.sh
. "$here/scripts/jack.sh"
if [ "$kind" = thread ]; then
    # JACK starts each cycle on time whether or not every client has finished the last one; the
    # MIDI of a late client is then lost (an xrun), and under TSan a client is late whenever the
    # machine is busy. Here the server waits up to 100 ms for a slow client (--sync), as the
    # tests' private servers do in this build (tests/support/Slowdown.h). jack.sh starts the
    # server in the background; exec keeps the process id it notes the server's own.
    # shellcheck disable=SC2317
    jackd() { exec jackd --sync --timeout 100 "$@"; }
fi
trap jack_server_stop EXIT
jack_server_start "${UPDATER_JACK_SERVER:-updater-$([ "$kind" = address ] && echo asan || echo tsan)}" \
    "$build/jackd.log"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
# die_after_fork=0: tests start helper programs (jackd, jack_midi_dump, Xvfb, openbox, the
# virtual amplifier) by fork or spawn from a process that already runs threads; the child only
# sets up its descriptors and calls exec, which is safe.
export TSAN_OPTIONS="suppressions=$here/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"
# The programs that use JACK run one at a time on the whole machine, under the lock that every
# run of them takes (some start servers of fixed names; JACK's registry holds only 8 servers).
jack_tests='jack|virtual_amp|e2e'
# Tests picked by the caller's arguments all run under the lock. The tests' children (private
# JACK servers, the virtual amplifier) do not inherit it (-o): one left behind by a test that the
# sanitizer stopped would otherwise hold the lock for every later run on the machine.
status=0
if [ $# -eq 0 ]; then
    (cd "$build" && ctest --output-on-failure --timeout 600 -j 2 -E "$jack_tests") || status=$?
    set -- -R "$jack_tests"
fi
(cd "$build" && flock -o /tmp/jack-tests.lock ctest --output-on-failure --timeout 600 "$@") ||
    status=$?
echo "sanitize $kind: build $((built - start)) s, tests $(($(date +%s) - built)) s, exit $status"
exit "$status"
