#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ (clang, ASan + UBSan) if needed and runs each
# one from its seed corpus in fuzz/corpus/<name>/. The seeds are copied to a temporary working
# corpus, so what the fuzzer adds never lands in the tree.
#
#   bash scripts/fuzz.sh --short       20 s per target (what scripts/test.sh runs)
#   bash scripts/fuzz.sh --seconds N   N s per target
#   bash scripts/fuzz.sh               60 s per target
#   bash scripts/fuzz.sh --seconds 1200   the long run: at least 10 million executions per target
#                                      on a quiet 2-core machine (the SysEx target, the slowest,
#                                      runs about 9,000 a second; the settings target 16,000)
#
# FUZZ_TARGETS="fuzz_firmware ..." picks targets; FUZZ_BUILD_DIR overrides build-fuzz/. Prints the
# executions and run time of each target; exits 1 when a target crashed or broke an invariant.
# A crashing input is kept as build-fuzz/crashes/<target>-* and copied into
# tests/fuzz-regress/inputs/<name>/, where the replay tests run it from then on: it stays there as
# a regression input once the fault is fixed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds=60
case "${1:-}" in
--short) seconds=20 ;;
--seconds)
    seconds="${2:?--seconds needs a number}"
    ;;
"") ;;
*)
    echo "usage: $0 [--short|--seconds N]" >&2
    exit 2
    ;;
esac
targets=(${FUZZ_TARGETS:-fuzz_firmware fuzz_settings fuzz_sysex})

start=$(date +%s)
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DUPDATER_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1 || {
    cat "$build/fuzz-build.log" >&2
    exit 1
}
echo "fuzz: build $(($(date +%s) - start)) s"

# The longest input each target is given: the firmware check sees images past 1 MiB in long
# runs; the short run keeps inputs small so that it covers more of them.
max_len() {
    case "$1" in
    fuzz_firmware) [ "$seconds" -ge 60 ] && echo 1100000 || echo 4096 ;;
    fuzz_settings) echo 4096 ;;
    fuzz_sysex) echo 20000 ;;
    esac
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/crashes"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
failed=0
for t in "${targets[@]}"; do
    name="${t#fuzz_}"
    mkdir -p "$work/$name"
    cp "$here/fuzz/corpus/$name/"* "$work/$name/"
    log="$build/$t.log"
    status=0
    "$build/fuzz/$t" "$work/$name" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
        -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$t-" >"$log" 2>&1 || status=$?
    execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    secs=$(grep -m1 'stat::average_exec_per_sec' "$log" | awk '{print $2}')
    echo "fuzz: $t: ${execs:-?} executions, ${secs:-?}/s, $seconds s, exit $status"
    if [ "$status" -ne 0 ]; then
        failed=1
        echo "fuzz: $t FAILED; its log ($log):" >&2
        grep -E -A30 'ERROR|invariant|runtime error|SUMMARY' "$log" | head -80 >&2
        mkdir -p "$here/tests/fuzz-regress/inputs/$name"
        for crash in "$build/crashes/$t-"*; do
            [ -f "$crash" ] || continue
            cp "$crash" "$here/tests/fuzz-regress/inputs/$name/"
            echo "fuzz: kept $crash as tests/fuzz-regress/inputs/$name/$(basename "$crash")" >&2
        done
    fi
done
echo "fuzz: total $(($(date +%s) - start)) s"
exit "$failed"
