#!/bin/bash
# run-in-vm.sh - runs one shell command inside a QEMU guest with a real ALSA sequencer:
# /dev/snd/seq, "Midi Through" (client 14), and a snd-virmidi card whose raw MIDI
# devices /dev/snd/midiC0D0.. are also sequencer clients 16.. ("Virtual Raw MIDI 0-0").
#
#   run-in-vm.sh [options] [--] 'shell command'      (or the command on stdin)
#
# The guest boots Debian's own kernel (prepare.sh builds it once into the cache) and
# chroots into the host's / shared read-only over 9p under a RAM overlay: the build,
# libasound, alsa-utils and Python's rtmidi are there as they are on the host, and what
# the guest writes is thrown away, except in -w folders. The command runs with bash as
# root in the caller's working directory, with a clean environment (PATH, HOME=/root,
# LANG=C.UTF-8, TMPDIR=/run/tmp, plus -e variables); fresh /dev /proc /sys /run (the
# host's /tmp stays visible, also a build tree there). Its stdout, stderr
# and exit code become this script's.
#
# Options:
#   -w DIR        share DIR writable at the same path inside (repeatable; no spaces)
#   -e VAR[=VAL]  pass an environment variable in (the caller's value without =VAL)
#   -n N          virmidi devices on the card (default 4, at most 8)
#   -m MEM        guest memory (default 1G)     -c CPUS   guest CPUs (default 2)
#   -t SECONDS    give up after this long (default 600)
#   --tcg, --kvm  software emulation or KVM (default: KVM when /dev/kvm can be opened and
#                 the CPU shows VMX or SVM, else software emulation)
#   -v            copy the guest's console (kernel log) to stderr afterwards
#
# Exit codes besides the command's own: 125 the guest did not finish the command
# (timeout, kernel panic; the console's tail on stderr); 126 QEMU cannot start here (a
# package or the kernel is missing, QEMU refused to run; the reason on stderr).
#
# QEMU's 9p server refuses to open special files: make FIFOs and sockets in the guest's
# $TMPDIR (/run/tmp) or /run, never in a host folder. VAPI_VM_TIMES=1 prints the boot times.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE=${VAPI_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vapi-alsa-vm}
RW=(); ENVS=(); DEVS=4; MEM=1G; CPUS=2; TIMEOUT=600; ACCEL=auto; VERBOSE=
while (($#)); do
    case $1 in
        -w) RW+=("$(realpath -m "$2")"); shift 2 ;;
        -e) ENVS+=("$2"); shift 2 ;;
        -n) DEVS=$2; shift 2 ;;
        -m) MEM=$2; shift 2 ;;
        -c) CPUS=$2; shift 2 ;;
        -t) TIMEOUT=$2; shift 2 ;;
        --tcg) ACCEL=tcg; shift ;;
        --kvm) ACCEL=kvm; shift ;;
        -v) VERBOSE=1; shift ;;
        -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        --) shift; break ;;
        -*) echo "run-in-vm: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if (($#)); then CMD="$*"; else CMD=$(cat); fi

QEMU=$(command -v qemu-system-x86_64) || { echo "run-in-vm: qemu-system-x86_64 is missing (Debian package qemu-system-x86)" >&2; exit 126; }
VAPI_VM_CACHE=$CACHE "$HERE/prepare.sh" || exit 126

RUN=$(mktemp -d "${TMPDIR:-/tmp}/vapi-alsa-vm.XXXXXX")
trap 'rm -rf "$RUN"' EXIT
chmod 755 "$RUN"
printf '%s\n' "$CMD" >"$RUN/cmd"
: >"$RUN/env"
for e in "${ENVS[@]}"; do
    if [[ $e == *=* ]]; then printf 'export %q\n' "$e" >>"$RUN/env"
    else printf 'export %s=%q\n' "$e" "${!e-}" >>"$RUN/env"; fi
done
{
    printf 'VIRMIDI_DEVS=%q\n' "$DEVS"
    printf 'CWD=%q\n' "$PWD"
    printf 'RW_PATHS=%q\n' "${RW[*]}"
} >"$RUN/config"

ARGS=(-nodefaults -no-user-config -no-reboot -display none -monitor none
      -m "$MEM" -smp "$CPUS"
      -kernel "$CACHE/vmlinuz" -initrd "$CACHE/initramfs.gz"
      -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init"
      -chardev "file,id=con,path=$RUN/console" -serial chardev:con
      -fsdev "local,id=ctl,path=$RUN,security_model=none" -device virtio-9p-pci,fsdev=ctl,mount_tag=ctl
      -fsdev "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap"
      -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot)
# qboot (qemu-system-data) boots about a second sooner than SeaBIOS.
[[ -f /usr/share/qemu/qboot.rom ]] && ARGS+=(-bios /usr/share/qemu/qboot.rom)
i=0
for p in "${RW[@]}"; do
    [[ $p != *" "* ]] || { echo "run-in-vm: no spaces in -w paths: $p" >&2; exit 2; }
    mkdir -p "$p"
    ARGS+=(-fsdev "local,id=rw$i,path=$p,security_model=none,multidevs=remap" -device "virtio-9p-pci,fsdev=rw$i,mount_tag=rw$i")
    i=$((i + 1))
done
if [[ $ACCEL == auto ]]; then
    # KVM only on hardware virtualisation: a /dev/kvm without VMX or SVM (a software
    # hypervisor of a nested host, such as kvm_pvm) runs only kernels built for it, and
    # Debian's hangs there at "Probing EDD".
    ACCEL=tcg
    if [[ -r /dev/kvm && -w /dev/kvm ]] && grep -qwE 'vmx|svm' /proc/cpuinfo; then ACCEL=kvm; fi
fi
if [[ $ACCEL == kvm ]]; then ARGS+=(-accel kvm -cpu host); else ARGS+=(-accel tcg -cpu max); fi

start=$(date +%s.%N)
timeout --foreground -k 5 "$TIMEOUT" "$QEMU" "${ARGS[@]}" </dev/null >"$RUN/qemu.out" 2>&1
qrc=$?
end=$(date +%s.%N)

[[ -n $VERBOSE ]] && cat "$RUN/console" >&2
[[ -f $RUN/stdout ]] && cat "$RUN/stdout"
[[ -f $RUN/stderr ]] && cat "$RUN/stderr" >&2
if [[ -n ${VAPI_VM_TIMES:-} ]]; then
    read -r k s <"$RUN/boot-times" 2>/dev/null
    printf 'run-in-vm: %s, total %.1f s; guest uptime at /init %s s, at the command %s s\n' \
        "$ACCEL" "$(echo "$end - $start" | bc)" "${k:-?}" "${s:-?}" >&2
fi
if [[ ! -s $RUN/rc ]]; then
    if [[ ! -s $RUN/console && $qrc != 124 ]]; then
        echo "run-in-vm: QEMU cannot start here (exit $qrc): $(tr '\n' ' ' <"$RUN/qemu.out")" >&2
        exit 126
    fi
    echo "run-in-vm: the guest did not finish the command ($ACCEL, QEMU exit $qrc)" >&2
    tail -n 30 "$RUN/qemu.out" "$RUN/console" >&2
    exit 125
fi
exit "$(cat "$RUN/rc")"
