# Sourced by the run and test scripts: a private JACK server with the dummy driver, so that MIDI
# flows between real clients on machines without sound hardware or an ALSA sequencer.
# A fixed server name keeps JACK's small server registry from filling up with stale entries.

jack_server_start() {
    local name="$1" log="$2"
    export JACK_DEFAULT_SERVER="$name"
    export JACK_NO_START_SERVER=1
    jackd --no-realtime -n "$name" -d dummy -r 48000 -p 256 >"$log" 2>&1 &
    JACK_SERVER_PID=$!
    local i
    for i in $(seq 1 100); do
        if jack_lsp >/dev/null 2>&1; then
            return 0
        fi
        if ! kill -0 "$JACK_SERVER_PID" 2>/dev/null; then
            echo "jack: the server '$name' did not start; its log:" >&2
            cat "$log" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "jack: the server '$name' did not answer within 10 seconds" >&2
    return 1
}

jack_server_stop() {
    if [ -n "${JACK_SERVER_PID:-}" ] && kill -0 "$JACK_SERVER_PID" 2>/dev/null; then
        kill -TERM "$JACK_SERVER_PID" 2>/dev/null || true
        wait "$JACK_SERVER_PID" 2>/dev/null || true
    fi
    JACK_SERVER_PID=
}
