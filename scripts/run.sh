#!/usr/bin/env bash
# Runs the updater against the virtual amplifier on a fresh machine: installs what is missing,
# builds, finds a MIDI system (the ALSA sequencer, a running JACK server, or else a private JACK
# server started here), starts the virtual amplifier and then the updater in the foreground.
# When the updater exits, everything this script started is stopped again.
#
#   scripts/run.sh                  the updater and a virtual amplifier on "USB Audio Device"
#   scripts/run.sh --five-pin       the virtual amplifier behind a 5-pin interface ("MIDI Interface")
#   scripts/run.sh --no-virtual-amp a real amplifier is attached; start no virtual one
#
# Without a display (no DISPLAY and no WAYLAND_DISPLAY) the window is served over VNC on
# localhost:${VNC_PORT:-5900}.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

virtual_amp=1
amp_args=()
for arg in "$@"; do
    case "$arg" in
    --no-virtual-amp) virtual_amp=0 ;;
    --five-pin) amp_args+=(--five-pin) ;;
    -h | --help)
        sed -n '2,13s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    *)
        echo "run: unknown option '$arg' (see --help)" >&2
        exit 1
        ;;
    esac
done

"$here/scripts/setup.sh"
TARGETS="updater virtual-amp" "$here/scripts/build.sh"

updater="$build/desktop/updater"
amp="$build/tools/virtual-amp/virtual-amp"
amp_log="$build/virtual-amp.log"
sample="$here/samples/demo-firmware.syx"
if [ ! -x "$updater" ]; then
    echo "run: the updater was not built ($updater is missing)" >&2
    exit 1
fi

# shellcheck source=jack.sh
. "$here/scripts/jack.sh"
# Never let a JACK client start a server of its own behind our back.
export JACK_NO_START_SERVER=1

amp_pid=
xvfb_pid=
vnc_pid=
cleanup() {
    local pid
    for pid in "$amp_pid" "$vnc_pid" "$xvfb_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    amp_pid=
    vnc_pid=
    xvfb_pid=
    jack_server_stop
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The MIDI system: the ALSA sequencer if its device opens, else a JACK server that answers,
# else a private JACK server for this run.
if (exec 3<>/dev/snd/seq) 2>/dev/null; then
    echo "run: using the ALSA sequencer"
elif jack_lsp >/dev/null 2>&1; then
    echo "run: using the running JACK server${JACK_DEFAULT_SERVER:+ '$JACK_DEFAULT_SERVER'}"
else
    echo "run: no MIDI system runs; starting a private JACK server 'updater-run'"
    jack_server_start updater-run "$build/jackd-run.log"
fi

if [ "$virtual_amp" -eq 1 ]; then
    "$amp" --log "$amp_log" "${amp_args[@]}" >/dev/null 2>"$build/virtual-amp.err" &
    amp_pid=$!
    for _ in $(seq 1 100); do
        grep -q "virtual-amp ready" "$amp_log" 2>/dev/null && break
        if ! kill -0 "$amp_pid" 2>/dev/null; then
            echo "run: the virtual amplifier did not start:" >&2
            cat "$build/virtual-amp.err" >&2
            exit 1
        fi
        sleep 0.1
    done
    grep -q "virtual-amp ready" "$amp_log" 2>/dev/null || {
        echo "run: the virtual amplifier did not report ready within 10 seconds" >&2
        exit 1
    }
    port_name="USB Audio Device"
    [ ${#amp_args[@]} -eq 0 ] || port_name="MIDI Interface"
    echo "run: virtual amplifier on \"$port_name\"; its log: $amp_log"
    echo "run: in the updater pick \"$port_name\" in Midi > Out and Midi > In, then open"
    echo "run: the sample firmware $sample"
fi

# A display for the window: the one the user has, else a virtual display served over VNC to
# this machine only (x11vnc -localhost), else Qt's own VNC platform, which cannot be limited to
# this machine and is used only when x11vnc is missing.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    vnc_port="${VNC_PORT:-5900}"
    plugins="$(qtpaths6 --plugin-dir 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)"
    if command -v Xvfb >/dev/null 2>&1 && command -v x11vnc >/dev/null 2>&1; then
        Xvfb :77 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=:77
        sleep 1
        x11vnc -display :77 -rfbport "$vnc_port" -localhost -forever -nopw -quiet \
            >/dev/null 2>&1 &
        vnc_pid=$!
        echo "run: no display; connect a VNC viewer to localhost:$vnc_port to see the updater"
    elif [ -e "$plugins/platforms/libqvnc.so" ]; then
        export QT_QPA_PLATFORM="vnc:port=$vnc_port"
        echo "run: no display; connect a VNC viewer to localhost:$vnc_port to see the updater"
        echo "run: note: without x11vnc this VNC server also answers other machines on the network"
    else
        Xvfb :77 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        export DISPLAY=:77
        sleep 1
        echo "run: no display and no VNC server; the updater runs on the virtual display :77"
        echo "run: see it with: xwd -root -display :77 -out /tmp/updater.xwd"
    fi
fi

echo "run: starting the updater; close its window to stop"
status=0
"$updater" || status=$?
if [ -n "$amp_pid" ]; then
    kill -TERM "$amp_pid" 2>/dev/null || true
    amp_status=0
    wait "$amp_pid" 2>/dev/null || amp_status=$?
    amp_pid=
    echo "run: the virtual amplifier's summary:"
    grep "summary:" "$amp_log" | tail -n 1 || true
    [ "$amp_status" -eq 0 ] || echo "run: the virtual amplifier ended with code $amp_status (3: an upload was invalid or incomplete; see $amp_log)"
fi
exit "$status"
