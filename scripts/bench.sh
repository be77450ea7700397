#!/usr/bin/env bash
# Prints figures for the updater as a user runs it: the real program with a real window on a
# virtual X display (Xvfb, xcb), over a JACK server of its own, sending to the virtual amplifier.
# The program is driven from outside with the keyboard, as a user would, and timed from outside.
# Prints figures and never fails on a number; it fails only when it could not measure.
#
#   start-up  exec to the main window mapped, median of STARTUP_RUNS (default 5), beside a
#             minimal Qt Widgets window built with the same flags, and their ratio
#   upload    for each size in BENCH_SIZES (default "10 1000 3400" packets of 256 bytes):
#             Run > Upload Code on a loaded image to the virtual amplifier; wall time from the
#             menu command to the closing message against the pacing model (2 s pause, 12 chase
#             steps of stepMs per packet, the closing shows), the gap between packets as an
#             independent JACK client sees them arrive against 12 x stepMs, the CPU share of one
#             core (whole upload, by thread, and while the packets go out), and the peak private
#             memory (JACK's shared memory not counted); before and after the uploads, the
#             reference for the CPU share: a minimal Qt window showing a chase step every stepMs
#             on the same display (REF_SECONDS, default 20; bench/minimal)
#   idle      CPU share of one core and wake-ups per second (voluntary context switches of all
#             threads, and by thread) over IDLE_SECONDS (default 30), first with no port open,
#             then with the amplifier's output and input ports open; beside the latter, over
#             the same seconds, the floors that JACK sets (bench_jackidle): a minimal client
#             with one MIDI port and an empty process callback, and one with an output and an
#             input open to the same amplifier
#
# Usage: bash scripts/bench.sh [path/to/updater]   (default: BUILD_DIR/desktop/updater, BUILD_DIR
#        default build/). It first builds what it runs (incremental) unless BENCH_NO_BUILD=1.
# Needs: Xvfb, xdotool, jackd (scripts/setup.sh installs them).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
updater="${1:-$build/desktop/updater}"
sizes="${BENCH_SIZES:-10 1000 3400}"
idle_seconds="${IDLE_SECONDS:-30}"
startup_runs="${STARTUP_RUNS:-5}"
packet_size=256
amp_port="USB Audio Device"

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
    TARGETS="updater virtual-amp make-sample-firmware midi_tap bench_xwait minimal_window bench_jackidle" \
        BUILD_DIR="$build" bash "$here/scripts/build.sh" >/dev/null ||
        {
            echo "bench: the build failed" >&2
            exit 1
        }
fi
amp_bin="$build/tools/virtual-amp/virtual-amp"
make_image="$build/tools/virtual-amp/make-sample-firmware"
tap_bin="$build/bench/tap/midi_tap"
xwait="$build/bench/xwait/bench_xwait"
minimal="$build/bench/minimal/minimal_window"
jackidle="$build/bench/jackidle/bench_jackidle"
for f in "$updater" "$amp_bin" "$make_image" "$tap_bin" "$xwait" "$minimal" "$jackidle"; do
    if [ ! -x "$f" ]; then
        echo "bench: $f is missing; build it first (scripts/build.sh)" >&2
        exit 1
    fi
done
for tool in Xvfb xdotool jackd jack_lsp; do
    command -v "$tool" >/dev/null || {
        echo "bench: $tool is not installed (bash scripts/setup.sh)" >&2
        exit 1
    }
done

work="$(mktemp -d)"
# The updater keeps its settings next to its executable: a copy in the work folder keeps the
# build tree clean and lets each run start from settings written here.
mkdir -p "$work/app" "$work/home"
cp "$updater" "$work/app/updater"
app="$work/app/updater"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"

. "$here/scripts/jack.sh"
# A fixed name: JACK's registry of servers is small and keeps the names of servers that died.
if JACK_DEFAULT_SERVER=updater-bench JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
    echo "bench: a JACK server named updater-bench runs already (another benchmark?); stop it first" >&2
    rm -rf "$work"
    exit 1
fi
# Users run JACK with real-time scheduling; without it a loaded machine loses whole cycles and
# the data in them. The benchmark runs it so where the system allows (BENCH_JACK_RT=0: not).
jack_mode="no real-time scheduling (as in the tests)"
if [ "${BENCH_JACK_RT:-1}" != 0 ] && chrt -f 1 true 2>/dev/null; then
    jack_mode="real-time scheduling"
    export JACK_DEFAULT_SERVER=updater-bench JACK_NO_START_SERVER=1
    jackd -R -n updater-bench -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    JACK_SERVER_PID=$!
    for _ in $(seq 1 100); do
        jack_lsp >/dev/null 2>&1 && break
        sleep 0.1
    done
    if ! jack_lsp >/dev/null 2>&1; then
        echo "bench: the JACK server did not start; its log:" >&2
        cat "$work/jackd.log" >&2
        jack_server_stop
        rm -rf "$work"
        exit 1
    fi
else
    jack_server_start updater-bench "$work/jackd.log" >/dev/null || exit 1
fi
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "bench: Xvfb did not start" >&2
    jack_server_stop
    exit 1
fi
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY QT_QPA_PLATFORM=xcb

amp_pid=
tap_pid=
app_pid=
sampler_pid=
floor_pid=
floor2_pid=
# Ends a process that this script started (directly or through bench_xwait) and waits for it.
stop_process() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}
cleanup() {
    stop_process "$sampler_pid"
    stop_process "$floor_pid"
    stop_process "$floor2_pid"
    stop_process "$tap_pid"
    stop_process "$app_pid"
    stop_process "$amp_pid"
    stop_process "$xvfb"
    jack_server_stop >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
# With BENCH_SHOTS=DIR, pictures of the screen at each step of the upload, to see what went wrong.
[ -z "${BENCH_SHOTS:-}" ] || mkdir -p "$BENCH_SHOTS" || exit 1
shot() {
    [ -n "${BENCH_SHOTS:-}" ] || return 0
    xwd -root -silent >"$BENCH_SHOTS/$1.xwd" 2>/dev/null
}
not_measured() {
    echo "  not measured: $*"
    failures=$((failures + 1))
}

ticks() { # user + system clock ticks of all threads of a process
    awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}
# Per thread: "tid name voluntary involuntary ns" — context switches and the time the scheduler
# has run the thread, in nanoseconds (exact, where clock ticks only sample). A voluntary switch
# is a thread going to sleep, so each is followed by one wake-up; involuntary ones are
# preemptions, which depend on the machine's load rather than on the program.
thread_switches() {
    # Read with the shell's own builtins: it also runs beside an upload being measured, where
    # starting processes for every thread would add load of its own.
    local t name ns rest key value v n
    for t in /proc/"$1"/task/*; do
        { read -r name <"$t/comm" && read -r ns rest <"$t/schedstat"; } 2>/dev/null || continue
        v=0
        n=0
        while read -r key value _; do
            case "$key" in
            voluntary_ctxt_switches:) v=$value ;;
            nonvoluntary_ctxt_switches:) n=$value ;;
            esac
        done 2>/dev/null <"$t/status"
        echo "${t##*/} ${name// /_} $v $n $ns"
    done
}
# Private memory of a process in KiB, without JACK's shared-memory segments: "all dirty". Clean
# private pages are mostly pages of its program files that no other process has mapped (Qt's
# libraries, when no other Qt program runs), so the dirty part is printed apart.
private_kib() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / {skip = ($6 ~ /^\/dev\/shm\/jack/)}
         /^Private_(Clean|Dirty):/ {if (!skip) s += $2}
         /^Private_Dirty:/ {if (!skip) d += $2}
         END {print s + 0, d + 0}' "/proc/$1/smaps" 2>/dev/null || echo 0 0
}
hz=$(getconf CLK_TCK)

# Settings of a returning user: no welcome wizard, and `file` loaded at start when given.
write_settings() {
    {
        printf '[INI_VERSION]\nVERSION=1\n[FIRST_TIME]\nFT=0\n'
        [ -n "${1:-}" ] && printf '[FIRMWARE]\nFILE=%s\n' "$1"
    } >"$work/app/updater.INI"
}

# Starts the updater and waits for its main window; sets app_pid and app_start_ms.
start_app() {
    local r
    r=$("$xwait" exec "$app") || return 1
    app_pid=${r%% *}
    app_start_ms=${r#* }
}

main_window() {
    xdotool search --onlyvisible --pid "$app_pid" --name '^Kavro' 2>/dev/null | head -n1
}

# True when a port of the running updater feeds `port` (a JACK input) or is fed by it (an output).
updater_connected() {
    jack_lsp -c "$1" 2>/dev/null | grep -q "^ *KavroUpdater-$app_pid-"
}

# Picks the amplifier in the Midi menu's Out (0) or In (1) submenu with the keyboard. The
# amplifier is the first device of each list: its ports are the only MIDI ports when the updater
# starts (the tap joins later).
pick_port() {
    local which="$1" jack_port="$2" w
    w=$(main_window)
    [ -n "$w" ] || return 1
    for _ in 1 2 3; do
        xdotool windowfocus --sync "$w" 2>/dev/null
        xdotool key alt+m
        sleep 0.3
        [ "$which" = 1 ] && xdotool key Down && sleep 0.1
        xdotool key Right
        sleep 0.3
        xdotool key Down
        sleep 0.1
        xdotool key Return
        for _ in $(seq 1 20); do
            updater_connected "$jack_port" && return 0
            sleep 0.1
        done
        xdotool key Escape Escape
    done
    return 1
}

echo "updater benchmarks: $updater"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "JACK: dummy driver, 48000 Hz, 256 frames per period (5.33 ms), $jack_mode"
echo "display $DISPLAY (Xvfb, xcb)"

"$amp_bin" --name "$amp_port" >"$work/amp.log" 2>&1 &
amp_pid=$!
for _ in $(seq 1 50); do
    jack_lsp 2>/dev/null | grep -q "virtual-amp in:$amp_port" && break
    sleep 0.1
done
if ! jack_lsp 2>/dev/null | grep -q "virtual-amp in:$amp_port"; then
    echo "bench: the virtual amplifier did not open its ports; its log:" >&2
    cat "$work/amp.log" >&2
    exit 1
fi

# ---- start-up ----
if [ "$startup_runs" -gt 0 ]; then
echo
echo "start-up, exec to main window mapped (median of $startup_runs, runs interleaved):"
write_settings
app_ms=()
min_ms=()
for _ in $(seq 1 "$startup_runs"); do
    if r=$("$xwait" exec "$minimal"); then
        min_ms+=("${r#* }")
        stop_process "${r%% *}"
    fi
    if start_app; then
        app_ms+=("$app_start_ms")
        stop_process "$app_pid"
        app_pid=
    fi
done
median() {
    printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]}'
}
if [ "${#app_ms[@]}" -gt 0 ] && [ "${#min_ms[@]}" -gt 0 ]; then
    a=$(median "${app_ms[@]}")
    m=$(median "${min_ms[@]}")
    echo "  updater          median $a ms   (runs: ${app_ms[*]})"
    echo "  minimal window   median $m ms   (runs: ${min_ms[*]})"
    awk -v a="$a" -v m="$m" 'BEGIN {printf "  ratio            %.2f x the minimal window\n", a / m}'
else
    not_measured "a window did not appear (updater runs: ${app_ms[*]:-none}, minimal: ${min_ms[*]:-none})"
fi
fi

# ---- upload ----
len=$((packet_size + 37))
step_ms=$(((len / 2) * 2 / 75))
[ -z "${sizes// /}" ] || echo
[ -z "${sizes// /}" ] || echo "upload of packets of $packet_size bytes ($len-byte messages, chase step $step_ms ms, model gap $((12 * step_ms)) ms) to \"$amp_port\":"
# One upload of image `$2` ($1 packets) by the real window; prints its figures. Returns 1 when
# the upload did not run to its end (the updater showed another message than the closing one).
upload_once() {
    local count="$1" image="$2" tag="$1-try$3" model_ms amp_mark waiter seen c0 c1 t0 t1 title
    local verdict summary w
    write_settings "$image"
    if ! start_app; then
        echo "  $count packets: the updater showed no window"
        return 1
    fi
    rm -f "$work/tap.ready" "$work/peak"
    : >"$work/threads.series"
    : >"$work/tap.out"
    if [ "${BENCH_TAP:-1}" != 0 ]; then
        "$tap_bin" --watch "virtual-amp in:$amp_port" --ready "$work/tap.ready" >"$work/tap.out" 2>&1 &
        tap_pid=$!
    fi
    if ! pick_port 0 "virtual-amp in:$amp_port"; then
        echo "  $count packets: the amplifier's port could not be picked in the Midi menu"
        stop_process "$tap_pid"
        stop_process "$app_pid"
        tap_pid=""
        app_pid=""
        return 1
    fi
    if [ -n "$tap_pid" ]; then
        for _ in $(seq 1 50); do
            [ -e "$work/tap.ready" ] && break
            sleep 0.1
        done
        [ -e "$work/tap.ready" ] || echo "  ($count packets: the tap did not connect to the updater's port in 5 s)"
    fi
    # Peak private memory, sampled while the program runs.
    (
        peak=0
        beat=0
        while kill -0 "$app_pid" 2>/dev/null; do
            read -r k dirty < <(private_kib "$app_pid")
            if [ "$k" -gt "$peak" ]; then
                peak=$k
                echo "$peak $dirty" >"$work/peak"
                [ -n "${BENCH_SHOTS:-}" ] && cp "/proc/$app_pid/smaps" "$BENCH_SHOTS/$tag-peak-smaps"
            fi
            # The threads' run time once a second: each whole sample, then its time.
            if [ $((beat++ % 4)) -eq 0 ]; then
                thread_switches "$app_pid" >"$work/threads.tmp" &&
                    mapfile -t sample <"$work/threads.tmp" &&
                    printf '%s\n' "${sample[@]}" "${EPOCHREALTIME/./}000" >>"$work/threads.series"
            fi
            sleep 0.25
        done
    ) &
    sampler_pid=$!
    model_ms=$((2000 + count * 12 * step_ms + 19 * 12 * 65 + 12 * 12 * 12))
    amp_mark=$(wc -l <"$work/amp.log")
    # The upload ends with a message box: "Status" after the closing shows, another on failure.
    "$xwait" dialog "$app_pid" $((model_ms * 3 / 1000 + 60)) >"$work/end" 2>"$work/end.err" &
    waiter=$!
    shot "$tag-0-port-picked"
    w=$(main_window)
    xdotool windowfocus --sync "$w" 2>/dev/null
    xdotool key alt+r
    sleep 0.3
    shot "$tag-1-run-menu"
    c0=$(ticks "$app_pid")
    thread_switches "$app_pid" >"$work/threads0"
    t0=$(date +%s%N)
    xdotool key Return # Run > Upload Code, the menu's first item
    sleep 1
    shot "$tag-2-upload"
    wait "$waiter"
    seen=$?
    c1=$(ticks "$app_pid")
    shot "$tag-3-end"
    stop_process "$tap_pid"
    stop_process "$sampler_pid"
    tap_pid=""
    sampler_pid=""
    sleep 1
    verdict=$(tail -n +"$((amp_mark + 1))" "$work/amp.log" |
        grep -o 'upload \(valid\|invalid\|incomplete\)[^;(]*' | tail -n1)
    verdict="amplifier: ${verdict:-no verdict}"
    summary=$(grep '^# summary' "$work/tap.out")
    if [ -n "${BENCH_SHOTS:-}" ]; then
        cp "$work/tap.out" "$BENCH_SHOTS/$tag-tap.txt"
        cp "$work/amp.log" "$BENCH_SHOTS/amp.log"
    fi
    read -r t1 title <"$work/end"
    if [ "$seen" -eq 0 ] && [ "$title" = "Warning" ]; then
        # When the MIDI system lost cycles while the packets went out, the updater says so first;
        # the closing message follows once that box is closed. The upload ended at the first.
        verdict="$verdict; the updater warned of lost cycles"
        "$xwait" dialog "$app_pid" 10 >"$work/end2" 2>>"$work/end.err" &
        waiter=$!
        sleep 0.3
        xdotool key Return
        wait "$waiter"
        seen=$?
        read -r _ title <"$work/end2"
    fi
    if [ "$seen" -ne 0 ] || [ "$title" != "Status" ]; then
        if [ "$seen" -ne 0 ]; then
            echo "  $count packets: no message at the end ($(cat "$work/end.err"))"
        else
            echo "  $count packets: the upload stopped with a \"$title\" message after $(((t1 - t0) / 1000000)) ms"
        fi
        echo "                $verdict; tap: ${summary#\# summary: }"
        stop_process "$app_pid"
        app_pid=
        return 1
    fi
    awk -v t0="$t0" -v t1="$t1" -v model="$model_ms" -v c="$((c1 - c0))" -v hz="$hz" \
        -v peak="$(cat "$work/peak" 2>/dev/null || echo 0 0)" -v gapModel="$((12 * step_ms))" \
        -v n="$count" -v s="$summary" -v verdict="$verdict" 'BEGIN {
        wall = (t1 - t0) / 1e6
        split(peak, mem, " ")
        match(s, /gap mean [0-9.]+ ms max [0-9.]+ ms/)
        split(substr(s, RSTART, RLENGTH), g, " ")
        match(s, /packets [0-9]+/); seenPackets = substr(s, RSTART + 8, RLENGTH - 8)
        match(s, /pause to first packet [-0-9.]+/); pause = substr(s, RSTART + 22, RLENGTH - 22)
        match(s, /xruns [0-9]+/); xruns = substr(s, RSTART + 6, RLENGTH - 6)
        printf "  %4d packets: wall %.2f s / model %.2f s = %.3f\n", n, wall / 1000, model / 1000, wall / model
        if (s == "") {
            printf "                packet gaps not measured (no tap)\n"
        } else {
            printf "                packet gap mean %.2f ms = %.3f x model, max %.2f ms = %.3f x model\n", g[3], g[3] / gapModel, g[6], g[6] / gapModel
            printf "                (%s of %d packets seen by the tap; pause after the header %s ms)\n", seenPackets, n, pause
        }
        printf "                CPU %.1f %% of one core; peak private memory %.1f MiB (%.1f MiB dirty)\n", 100 * c / hz / (wall / 1000), mem[1] / 1024, mem[2] / 1024
        printf "                %s; JACK xruns while the tap ran: %s\n", verdict, s == "" ? "no tap" : xruns
    }'
    # By thread: run time from the scheduler between the start and the last sample, each thread up
    # to the last sample it was seen in (the session's threads end with the upload; threads that
    # began later count from their start).
    awk -v t0="$t0" 'NR == FNR {r0[$1] = $5; next}
        NF == 1 {at = $1; next}
        {last[$1] = $5; name[$1] = $2}
        END {
            span = (at - t0) / 1e9
            if (span <= 0) exit
            for (t in last) {d[t] = last[t] - (t in r0 ? r0[t] : 0); total += d[t]}
            printf "                by thread over the first %.1f s (%% of one core): total %.2f;", span, 100 * total / 1e9 / span
            for (t in d) if (d[t] / 1e9 / span >= 0.0005) printf " %s (%s) %.2f;", name[t], t, 100 * d[t] / 1e9 / span
            printf "\n"
        }' "$work/threads0" "$work/threads.series" 2>/dev/null
    # The packets alone: from the samples taken well inside the phase in which they go out (from
    # 3 s after the pause to 1 s before the model's last packet), where the window shows a chase
    # step every step_ms; compare with the reference below.
    awk -v from="$(((t0 / 1000000 + 2000 + 3000) * 1000000))" \
        -v to="$(((t0 / 1000000 + 2000 + count * 12 * step_ms - 1000) * 1000000))" '
        NF > 1 {cur[$1] = $5; name[$1] = $2; next}
        NF == 1 {
            if (!have0 && $1 >= from) {have0 = 1; at0 = $1; for (t in cur) r0[t] = cur[t]}
            if (have0 && $1 <= to) {at1 = $1; delete r1; for (t in cur) r1[t] = cur[t]}
            delete cur
        }
        END {
            span = (at1 - at0) / 1e9
            if (!have0 || span < 5) exit
            for (t in r1) if (t in r0) {d[t] = r1[t] - r0[t]; total += d[t]}
            printf "                while packets went out (%.1f s of it): total %.2f;", span, 100 * total / 1e9 / span
            for (t in d) if (d[t] / 1e9 / span >= 0.0005) printf " %s (%s) %.2f;", name[t], t, 100 * d[t] / 1e9 / span
            printf "\n"
        }' "$work/threads.series" 2>/dev/null
    [ -z "$tap_pid$(cat "$work/tap.out")" ] || grep -q "# summary" "$work/tap.out" || echo "                (the tap printed no summary: $(tail -n2 "$work/tap.out"))"
    xdotool key Return # closes the message
    stop_process "$app_pid"
    app_pid=
    return 0
}

# CPU share and wake-ups of a process between two samples of its threads (files $1 $2, taken $3
# seconds apart, default IDLE_SECONDS): the run time of its threads that lived through both,
# which is all of them for an idle program.
idle_figures() {
    awk -v s="${3:-$idle_seconds}" '
        NR == FNR {v0[$1] = $3; n0[$1] = $4; t0[$1] = $5; next}
        ($1 in t0) {
            dv = $3 - v0[$1]; dn = $4 - n0[$1]; dt = $5 - t0[$1]
            v += dv; n += dn; ns += dt
            if (dv > 0) per[$2 " (" $1 ")"] = dv
            if (dt > 0) cpu[$2 " (" $1 ")"] = dt
        }
        END {
            printf "  CPU %.2f %% of one core, %.1f wake-ups/s over %d s (and %.1f preemptions/s)\n", 100 * ns / 1e9 / s, v / s, s, n / s
            printf "  wake-ups/s by thread:"
            for (t in per) printf " %s %.1f;", t, per[t] / s
            printf "\n  CPU by thread (%% of one core):"
            for (t in cpu) if (cpu[t] >= 1e6) printf " %s %.3f;", t, 100 * cpu[t] / 1e9 / s
            printf "\n"
        }' "$1" "$2"
}
# The reference for the CPU share while packets go out: the minimal window running a chase step
# every step_ms, each step painted and flushed to the display before the next, on the same display
# for REF_SECONDS (default 20; 0: not measured).
chase_reference() {
    local r pid seconds="${REF_SECONDS:-20}"
    [ "$seconds" -gt 0 ] || return 0
    if ! r=$("$xwait" exec "$minimal" --steps "$step_ms"); then
        not_measured "reference ($1): the minimal window did not appear"
        return 0
    fi
    pid=${r%% *}
    sleep 2
    thread_switches "$pid" >"$work/ref0"
    sleep "$seconds"
    thread_switches "$pid" >"$work/ref1"
    stop_process "$pid"
    echo "  reference ($1): a minimal Qt window showing a 12-lamp chase, a step every $step_ms ms:"
    idle_figures "$work/ref0" "$work/ref1" "$seconds" | sed 's/^/  /'
}

# A loaded machine loses JACK cycles, and with them data; the updater then rightly stops the
# upload. Such a run is tried again, up to BENCH_TRIES times (default 2).
[ -z "${sizes// /}" ] || chase_reference "before the uploads"
for count in $sizes; do
    image="$work/image-$count.syx"
    if ! "$make_image" --packets "$count" --size "$packet_size" "$image" >/dev/null; then
        not_measured "$count packets: the image could not be written"
        continue
    fi
    done_ok=0
    for try in $(seq 1 "${BENCH_TRIES:-2}"); do
        if upload_once "$count" "$image" "$try"; then
            done_ok=1
            break
        fi
    done
    [ "$done_ok" = 1 ] || not_measured "$count packets: no upload ran to its end"
done
[ -z "${sizes// /}" ] || chase_reference "after the uploads"

# ---- idle ----
if [ "$idle_seconds" -gt 0 ]; then
echo
echo "idle, main window open, no MIDI port open (JACK and the amplifier running):"
write_settings
if start_app; then
    sleep 2
    thread_switches "$app_pid" >"$work/closed0"
    sleep "$idle_seconds"
    thread_switches "$app_pid" >"$work/closed1"
    idle_figures "$work/closed0" "$work/closed1"
fi
echo "idle, main window open with the amplifier's output and input ports open:"
if [ -n "$app_pid" ] && pick_port 0 "virtual-amp in:$amp_port" &&
    pick_port 1 "virtual-amp out:$amp_port"; then
    # The floors, measured over the same seconds: one JACK client that does nothing each cycle,
    # and one with the same two ports open to the amplifier that does only what a MIDI client
    # must each cycle.
    start_floor() { # name [peer-in peer-out]: sets started_pid once the client is ready
        "$jackidle" "$@" >"$work/$1.out" 2>&1 &
        started_pid=$!
        for _ in $(seq 1 50); do
            grep -q '^ready' "$work/$1.out" && return 0
            sleep 0.1
        done
        stop_process "$started_pid"
        started_pid=
    }
    start_floor bench-jackidle
    floor_pid=$started_pid
    start_floor bench-jackidle2 "virtual-amp in:$amp_port" "virtual-amp out:$amp_port"
    floor2_pid=$started_pid
    sleep 2
    # A client that stops finishing its cycles stalls every client after it in the graph, which
    # then are not woken at all: such seconds would pass for an idle updater that sleeps.
    stalls0=$(grep -c 'was not finished' "$work/jackd.log")
    thread_switches "$app_pid" >"$work/switches0"
    for p in $floor_pid $floor2_pid; do
        thread_switches "$p" >"$work/floor0.$p"
    done
    sleep "$idle_seconds"
    thread_switches "$app_pid" >"$work/switches1"
    for p in $floor_pid $floor2_pid; do
        thread_switches "$p" >"$work/floor1.$p"
    done
    stalls=$(($(grep -c 'was not finished' "$work/jackd.log") - stalls0))
    if [ "$stalls" -gt $((idle_seconds * 48000 / 256 / 10)) ]; then
        not_measured "idle: the JACK graph stalled in these seconds ($stalls cycles not finished; most" \
            "often: $(grep -o 'client = .* was not finished' "$work/jackd.log" | sort | uniq -c |
                sort -rn | head -1 | sed 's/^ *[0-9]* client = //; s/ was not finished//')); run again"
    fi
    idle_figures "$work/switches0" "$work/switches1"
    floor_figures() { # pid what
        echo "floor: $2, same seconds:"
        if [ -n "$1" ]; then
            idle_figures "$work/floor0.$1" "$work/floor1.$1"
        else
            not_measured "the floor: bench_jackidle did not start"
        fi
    }
    floor_figures "$floor_pid" "a minimal JACK client with one unconnected MIDI port and an empty process callback"
    floor_figures "$floor2_pid" "a minimal JACK client with a MIDI output and input connected to the amplifier, clearing and counting each cycle"
    stop_process "$floor_pid"
    stop_process "$floor2_pid"
    floor_pid=
    floor2_pid=
else
    not_measured "idle: the updater's window or the amplifier's ports could not be opened"
fi
stop_process "$app_pid"
app_pid=
fi

echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$failures" -eq 0 ]
