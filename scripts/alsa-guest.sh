#!/usr/bin/env bash
# Runs one command inside a small QEMU guest whose kernel has a real ALSA sequencer: Debian's own
# kernel with snd-seq, snd-seq-dummy and snd-virmidi (a card of four MIDI ports), for machines
# whose own kernel has no sound support. The guest sees this machine's whole filesystem read-only
# under a throw-away layer (it may write anywhere, nothing of it is kept), runs the command as
# root in the same working directory with PATH, HOME and a few variables of this shell, and
# powers off. The command's standard output and error (merged, in order) appear here on standard
# output as it runs; its exit code becomes this script's.
#
#   scripts/alsa-guest.sh [--timeout SECONDS] [--] COMMAND [ARGUMENT...]
#
# Exit codes: the command's own; 124 when the guest ran past the time limit (default 900 s);
# 125 when the guest did not run the command (did not boot, or lost its modules). Both print the
# guest's console log.
#
# The first run installs what is missing (QEMU) and prepares the guest's kernel and initramfs
# from Debian's packages (downloaded, unpacked, never installed) into a cache outside the work
# tree, ~/.cache/updater-alsa-guest/ (or under XDG_CACHE_HOME), keyed by the kernel package's
# version and this script's content; later runs reuse it. The guest runs under TCG: the KVM
# device of these machines creates the VM and then hangs. Times inside the guest are slower and
# jumpier than on the host.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
self="$here/scripts/alsa-guest.sh"

limit=900
while [ $# -gt 0 ]; do
    case "$1" in
    --timeout)
        limit="$2"
        shift 2
        ;;
    --)
        shift
        break
        ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [--timeout SECONDS] [--] COMMAND [ARGUMENT...]" >&2
    exit 2
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# --- what the host needs -------------------------------------------------------------------
packages=(qemu-system-x86 gzip xz-utils coreutils)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
updated=0
if [ ${#missing[@]} -gt 0 ]; then
    echo "alsa-guest: installing ${missing[*]}" >&2
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- the guest's kernel and initramfs, prepared once ---------------------------------------
# The kernel package that linux-image-amd64 points at now, and its version.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1
}
kpkg=$(kernel_package)
if [ -z "$kpkg" ] && [ "$updated" -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    kpkg=$(kernel_package)
fi
[ -n "$kpkg" ] || { echo "alsa-guest: no Debian kernel package found (apt-cache)" >&2; exit 125; }
kver=${kpkg#linux-image-}
kpkgver=$(apt-cache policy "$kpkg" | sed -n 's/^ *Candidate: //p')
key=$(sha256sum "$self" | cut -c1-12)
cache_root="${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/updater-alsa-guest"
cache="$cache_root/$kver/$kpkgver-$key"

modules=(virtio_pci 9pnet_virtio 9p overlay snd-seq snd-seq-dummy snd-virmidi)

stage=
prepare() {
    local start deb
    start=$(date +%s)
    echo "alsa-guest: preparing the guest's kernel $kver ($kpkgver) in $cache" >&2
    mkdir -p "$cache_root"
    stage=$(mktemp -d "$cache_root/.prepare.XXXXXX")
    (cd "$stage" && apt-get download -qq "$kpkg=$kpkgver" busybox-static 2>/dev/null) ||
        { echo "alsa-guest: apt-get download $kpkg busybox-static failed" >&2; return 1; }
    for deb in "$stage"/*.deb; do
        dpkg-deb -x "$deb" "$stage/pkg"
    done
    local bb="$stage/pkg/bin/busybox" kmods="$stage/pkg/lib/modules/$kver"
    if [ ! -x "$bb" ] || [ ! -d "$kmods" ]; then
        echo "alsa-guest: unexpected package contents" >&2
        return 1
    fi
    # Only the modules the guest loads, with what they depend on (as each module names it),
    # and a modules.dep of just those for the guest's modprobe.
    local root="$stage/initramfs" m f dep line
    mkdir -p "$root/bin" "$root/lib/modules/$kver" "$root/proc" "$root/sys" "$root/dev" \
        "$root/host" "$root/rw" "$root/newroot"
    cp "$bb" "$root/bin/busybox"
    declare -A path_of=() deps_of=()
    while IFS= read -r f; do
        m=$(basename "$f")
        m=${m%%.ko*}
        path_of[${m//-/_}]=${f#"$kmods/"}
    done < <(find "$kmods/kernel" -name '*.ko' -o -name '*.ko.xz')
    local todo=("${modules[@]}")
    while [ ${#todo[@]} -gt 0 ]; do
        m=${todo[0]//-/_}
        todo=("${todo[@]:1}")
        [ -z "${deps_of[$m]+set}" ] || continue
        f=${path_of[$m]:-}
        [ -n "$f" ] || { echo "alsa-guest: module $m not in $kpkg" >&2; return 1; }
        deps_of[$m]=$(if [[ $f == *.xz ]]; then xz -dc "$kmods/$f"; else cat "$kmods/$f"; fi |
            tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' ')
        for dep in ${deps_of[$m]}; do
            todo+=("$dep")
        done
    done
    # modules.dep lists every module a module needs, the ones loaded first last.
    all_deps() {
        local d
        for d in ${deps_of[${1//-/_}]}; do
            all_deps "$d"
            echo "${d//-/_}"
        done
    }
    for m in "${!deps_of[@]}"; do
        f=${path_of[$m]}
        mkdir -p "$root/lib/modules/$kver/$(dirname "$f")"
        cp "$kmods/$f" "$root/lib/modules/$kver/$f"
        line="$f:"
        for dep in $(all_deps "$m" | awk '!seen[$0]++' | tac); do
            line+=" ${path_of[$dep]}"
        done
        echo "$line" >>"$root/lib/modules/$kver/modules.dep"
    done
    # Compressed modules are unpacked here: the guest's modprobe then needs no decompressor.
    find "$root/lib/modules" -name '*.ko.xz' -exec xz -d {} +
    sed -i 's/\.ko\.xz/.ko/g' "$root/lib/modules/$kver/modules.dep"
    cat >"$root/init" <<'INIT'
#!/bin/busybox sh
# The guest's first process: loads the sound modules, lays a throw-away layer over the host's
# root (shared read-only), runs the command that the host wrote into the results share in it,
# leaves its output and exit code there, and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
fail() {
    echo "alsa-guest init: $*" >/dev/console
    poweroff -f
}
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
modprobe -a virtio_pci 9pnet_virtio 9p overlay snd-seq snd-seq-dummy snd-virmidi ||
    fail "modules did not load"
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /host ||
    fail "no host root"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work overlay /newroot ||
    fail "no overlay"
r=/newroot
for d in proc sys dev tmp run; do mkdir -p "$r/$d"; done
mount -t proc proc "$r/proc"
mount -t sysfs sysfs "$r/sys"
mount -t devtmpfs devtmpfs "$r/dev"
mkdir -p "$r/dev/pts" "$r/dev/shm"
mount -t devpts devpts "$r/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$r/run"
[ -n "$guest_results" ] || fail "no results folder given"
mkdir -p "$r$guest_results"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results "$r$guest_results" ||
    fail "no results share"
[ -c "$r/dev/snd/seq" ] || fail "no ALSA sequencer device (/dev/snd/seq)"
cut -d' ' -f1 /proc/uptime >"$r$guest_results/booted"
chroot "$r" /bin/bash "$guest_results/run.sh" >"$r$guest_results/output" 2>&1 </dev/null
echo $? >"$r$guest_results/rc"
sync
umount "$r$guest_results"
poweroff -f
INIT
    chmod 755 "$root/init"
    (cd "$root" && find . | "$bb" cpio -o -H newc 2>/dev/null | gzip -1 >"$stage/initrd.img")
    cp "$stage/pkg/boot/vmlinuz-$kver" "$stage/vmlinuz"
    mkdir -p "$stage/ready"
    mv "$stage/vmlinuz" "$stage/initrd.img" "$stage/ready/"
    # Entries of other script versions or kernels are of no more use. Another run that
    # prepared the same entry meanwhile wins; its files are the same.
    local old
    for old in "$cache_root"/*/*/; do
        [ "${old%/}" = "$cache" ] || rm -rf "$old"
    done
    rmdir "$cache_root"/*/ 2>/dev/null || true
    mkdir -p "$(dirname "$cache")"
    mv -T "$stage/ready" "$cache" 2>/dev/null || [ -f "$cache/initrd.img" ]
    rm -rf "$stage"
    stage=
    echo "alsa-guest: prepared in $(($(date +%s) - start)) s" >&2
}
if [ ! -f "$cache/vmlinuz" ] || [ ! -f "$cache/initrd.img" ]; then
    # A failure leaves no half-made cache entry behind.
    trap '[ -z "$stage" ] || rm -rf "$stage"' EXIT
    prepare || exit 125
    trap - EXIT
fi

# --- one run -------------------------------------------------------------------------------
results=$(mktemp -d /tmp/alsa-guest.XXXXXX)
qemu_pid=
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
    rm -rf "$results"
}
trap cleanup EXIT

# The command, in this shell's working directory, with its PATH, HOME and the variables tests
# and programs here read.
{
    echo "export PATH=$(printf '%q' "$PATH") HOME=$(printf '%q' "${HOME:-/root}")"
    for v in LANG LC_ALL TZ TERM QT_QPA_PLATFORM UPDATER_SOURCE_DIR GTEST_FILTER GTEST_COLOR \
        GTEST_REPEAT GTEST_SHUFFLE GTEST_OUTPUT; do
        [ -z "${!v:-}" ] || echo "export $v=$(printf '%q' "${!v}")"
    done
    echo "cd $(printf '%q' "$PWD") || exit 125"
    printf 'exec'
    printf ' %q' "$@"
    echo
} >"$results/run.sh"
: >"$results/output"

# Prints what the command wrote since the last call.
shown=0
show_output() {
    local size
    size=$(stat -c %s "$results/output")
    if [ "$size" -gt "$shown" ]; then
        tail -c +$((shown + 1)) "$results/output" | head -c $((size - shown))
        shown=$size
    fi
}

started=$(date +%s)
timeout -k 10 "$limit" qemu-system-x86_64 -nodefaults -no-user-config -no-reboot \
    -machine q35 -accel tcg -cpu max -smp 2 -m 1024 \
    -kernel "$cache/vmlinuz" -initrd "$cache/initrd.img" \
    -append "console=ttyS0 quiet panic=-1 rdinit=/init guest_results=$results" \
    -display none -monitor none -serial "file:$results/serial.log" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$results,mount_tag=results,security_model=none" &
qemu_pid=$!
while kill -0 "$qemu_pid" 2>/dev/null; do
    show_output
    sleep 0.5
done
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=
show_output
took=$(($(date +%s) - started))

if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    echo "alsa-guest: the guest ran past ${limit} s and was stopped; its console:" >&2
    cat "$results/serial.log" >&2
    exit 124
fi
if [ ! -s "$results/rc" ]; then
    echo "alsa-guest: the guest did not run the command (QEMU exit $qemu_status); its console:" >&2
    cat "$results/serial.log" >&2
    exit 125
fi
rc=$(cat "$results/rc")
echo "alsa-guest: exit $rc; guest booted in $(cat "$results/booted" 2>/dev/null || echo '?') s," \
    "$took s in all" >&2
exit "$rc"
