#!/usr/bin/env bash
# Prints figures for the updater as a user runs it: a real window on a virtual X display (xcb)
# with a JACK server of its own. Never fails on a number.
#   start-up: exec to the main window mapped (median of 5), beside the program's own binary
#   idle:     CPU share of one core and wake-ups per second (context switches of all its threads)
#             over IDLE_SECONDS (default 30) with the window open
# Usage: bash scripts/bench.sh [path/to/updater]   (default build/app/updater)
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
updater="${1:-$here/build/app/updater}"
idle_seconds="${IDLE_SECONDS:-30}"
. "$here/scripts/jack.sh"
server="updater-bench-$$"
jack_server_start "$server" "/tmp/jackd-$server.log" >/dev/null
export JACK_DEFAULT_SERVER="$server"
display=":$((90 + $$ % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
home="$(mktemp -d)"
export HOME="$home" XDG_CONFIG_HOME="$home/.config"
cleanup() {
    kill "$xvfb" 2>/dev/null
    jack_server_stop >/dev/null 2>&1
    rm -rf "$home"
}
trap cleanup EXIT

ticks() { # user+system clock ticks of a process
    awk '{print $14 + $15}' "/proc/$1/stat"
}
switches() { # context switches of all threads of a process
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/ctxt_switches/ {s += $2} END {print s + 0}'
}

starts=()
for run in 1 2 3 4 5; do
    t0=$(date +%s%N)
    "$updater" >/dev/null 2>&1 &
    pid=$!
    xdotool search --sync --onlyvisible --pid "$pid" >/dev/null 2>&1
    t1=$(date +%s%N)
    starts+=($(((t1 - t0) / 1000000)))
    if [ "$run" -lt 5 ]; then
        kill "$pid"
        wait "$pid" 2>/dev/null
    fi
done
sorted=($(printf '%s\n' "${starts[@]}" | sort -n))
echo "start-up, exec to window mapped: median ${sorted[2]} ms (runs: ${starts[*]})"

sleep 2
hz=$(getconf CLK_TCK)
c0=$(ticks "$pid")
w0=$(switches "$pid")
sleep "$idle_seconds"
c1=$(ticks "$pid")
w1=$(switches "$pid")
awk -v c="$((c1 - c0))" -v w="$((w1 - w0))" -v s="$idle_seconds" -v hz="$hz" \
    'BEGIN {printf "idle, window open: CPU %.2f %% of one core, %.1f wake-ups/s over %d s\n", 100 * c / hz / s, w / s, s}'
kill "$pid"
wait "$pid" 2>/dev/null
