#!/usr/bin/env bash
# Installs what the updater needs to build, run and be tested on a fresh Debian 12 machine.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    librtmidi-dev libjack-jackd2-dev libasound2-dev jackd2
    libgtest-dev libgmock-dev googletest
    libcli11-dev
    clang libclang-rt-14-dev
    xvfb xauth x11-apps x11vnc fonts-dejavu-core fonts-dejavu-extra
    openbox xdotool x11-utils
    lintian appstream desktop-file-utils shared-mime-info file
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
