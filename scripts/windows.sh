#!/usr/bin/env bash
# Cross-builds the engine, the MIDI drivers, updater-cli and the engine's tests for 64-bit Windows
# with mingw-w64 (into build-windows/, or the folder in WINDOWS_BUILD_DIR), then runs them under
# Wine with a private prefix in that folder and no display: the test programs through ctest, and
# updater-cli's --help, check on the sample firmware and on a cut-short copy, and ports. Where the
# Linux updater-cli is built (build/cli/updater-cli, or LINUX_CLI), the runs' output and exit
# codes must match it. Installs what is missing first, from Debian only: the compilers, Wine,
# and RtMidi's source package, built here with its WinMM back end. Extra arguments go to CMake.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$here/build-windows}"
linux_cli="${LINUX_CLI:-$here/build/cli/updater-cli}"
start=$(date +%s)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
packages=(cmake ninja-build dpkg-dev g++-mingw-w64-x86-64-posix wine wine64 libcli11-dev googletest)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# RtMidi's source comes from Debian's source archive, next to the package lists already used.
updated=0
if ! grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "windows: adding Debian's source archive"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/updater-deb-src.sources >/dev/null
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/updater-deb-src.list >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "windows: installing ${missing[*]}"
    [ "$updated" -eq 1 ] || "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$build/rtmidi"
rtmidi=$(find "$build/rtmidi" -maxdepth 2 -name RtMidi.cpp -printf '%h\n' | head -n 1)
if [ -z "$rtmidi" ]; then
    (cd "$build/rtmidi" && apt-get source -qq rtmidi >/dev/null 2>&1) ||
        { echo "windows: apt-get source rtmidi failed" >&2; exit 1; }
    rtmidi=$(find "$build/rtmidi" -maxdepth 2 -name RtMidi.cpp -printf '%h\n' | head -n 1)
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DUPDATER_RTMIDI_SOURCE="$rtmidi" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
built=$(date +%s)
cli="$build/cli/updater-cli.exe"
x86_64-w64-mingw32-strip -o "$build/updater-cli-stripped.exe" "$cli"

# A private prefix, no display, no offer to install Wine's browser or .NET.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# One Wine server for every run below (one left running for this prefix serves as well), ended
# however the script ends.
wineserver -p 2>/dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine wineboot --init >/dev/null 2>&1
status=0
(cd "$build" && ctest --output-on-failure --timeout 300) || status=1

# One run: prints the command, its output and exit code; fails the script when the exit code
# or the expected text (in either stream) differs, or, where given, the Linux program's output
# on either stream does.
run() {
    local expect="$1" pattern="$2"
    shift 2
    local out err code=0
    out=$(wine "$cli" "$@" 2>"$build/stderr.txt" | tr -d '\r') || code=$?
    err=$(tr -d '\r' <"$build/stderr.txt")
    echo "\$ updater-cli.exe $* (exit $code)"
    printf '%s\n' "$out" | sed 's/^/    /'
    [ -z "$err" ] || printf '%s\n' "$err" | sed 's/^/    stderr: /'
    if [ "$code" -ne "$expect" ] || ! grep -qE "$pattern" <<<"$out"$'\n'"$err"; then
        echo "windows: FAILED: expected exit $expect and /$pattern/" >&2
        status=1
    fi
    if [ -n "${compare:-}" ] && [ -x "$linux_cli" ]; then
        local linux lerr lcode=0
        linux=$("$linux_cli" "$@" 2>"$build/stderr-linux.txt") || lcode=$?
        lerr=$(cat "$build/stderr-linux.txt")
        if [ "$linux" != "$out" ] || [ "$lerr" != "$err" ] || [ "$lcode" -ne "$code" ]; then
            echo "windows: FAILED: differs from the Linux updater-cli (exit $lcode):" >&2
            diff <(printf '%s\n' "$linux" "$lerr") <(printf '%s\n' "$out" "$err") >&2 || true
            status=1
        else
            echo "    (the same output and exit code as the Linux updater-cli)"
        fi
    fi
}
head -c 100 "$here/samples/demo-firmware.syx" >"$build/cut-short.syx"
compare=1 run 0 '^Usage: updater-cli ' --help
compare=1 run 0 '^version: ' check "$here/samples/demo-firmware.syx"
compare=1 run 2 'incomplete' check "$build/cut-short.syx"
compare='' run 0 '^Out$' ports

echo "windows: build $((built - start)) s, runs under Wine $(($(date +%s) - built)) s," \
    "updater-cli.exe $(stat -c %s "$cli") bytes ($(stat -c %s "$build/updater-cli-stripped.exe")" \
    "stripped), exit $status"
exit "$status"
