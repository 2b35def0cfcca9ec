#!/bin/bash
# prepare.sh - builds (once) the kernel and initramfs of the ALSA test guest that
# run-in-vm.sh boots under QEMU.
#
# Everything comes from Debian packages: QEMU, busybox-static, kmod and cpio on the host
# (installed by `make test`, see the Makefile's TEST_PKGS), and the kernel package that
# linux-image-amd64 depends on, which is fetched with `apt-get download` and unpacked
# into the cache, never installed.
#
# In the cache ($VAPI_VM_CACHE, default ${XDG_CACHE_HOME:-$HOME/.cache}/vapi-alsa-vm):
#   vmlinuz, initramfs.gz  busybox, the sound, 9p and overlay modules, guest-init.sh as /init
#   stamp                  what they were built from: the same inputs again do nothing
#
# Environment: VAPI_VM_KERNEL_PKG (default: what linux-image-amd64 depends on),
# VAPI_VM_FORCE=1 (rebuild). Exit code 0 when ready, 2 when the guest cannot be built
# here (a package missing, no kernel package to be had), with the reason on stderr.
set -euo pipefail

CACHE=${VAPI_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vapi-alsa-vm}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$CACHE"
log() { echo "alsa-vm: $*" >&2; }
cannot() { log "$*"; exit 2; }

missing=()
for pkg in qemu-system-x86 busybox-static kmod cpio; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
((${#missing[@]} == 0)) || cannot "missing Debian packages: apt-get install --no-install-recommends ${missing[*]}"

# One build at a time (the normal and the sanitizer build's tests may both get here).
exec 9>"$CACHE/.lock"
flock 9

KPKG=${VAPI_VM_KERNEL_PKG:-}
kernel_of() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'; }
if [[ -z $KPKG ]]; then
    KPKG=$(kernel_of)
    [[ -n $KPKG ]] || { apt-get update -qq >/dev/null 2>&1 || true; KPKG=$(kernel_of); }
fi
if [[ -z $KPKG && -s $CACHE/stamp ]]; then
    KPKG=$(sed -n 's/^kernel=\([^ ]*\) .*/\1/p' "$CACHE/stamp")   # no package lists: keep what we have
fi
[[ -n $KPKG ]] || cannot "apt-cache cannot tell which kernel package linux-image-amd64 means"
PKGVER=$(apt-cache policy "$KPKG" 2>/dev/null | awk '/Candidate:/ {print $2}')
[[ -n $PKGVER && $PKGVER != "(none)" ]] || PKGVER=$(ls "$CACHE/${KPKG}"_*.deb 2>/dev/null | head -1 | sed 's/.*_\(.*\)_amd64.deb/\1/' || true)
[[ -n $PKGVER ]] || cannot "no Debian package $KPKG can be had (apt-cache policy $KPKG)"

STAMP="kernel=$KPKG $PKGVER script=$(sha256sum "$0" | cut -c1-16) init=$(sha256sum "$HERE/guest-init.sh" | cut -c1-16)"
if [[ -z ${VAPI_VM_FORCE:-} && -s $CACHE/vmlinuz && -s $CACHE/initramfs.gz && -s $CACHE/stamp &&
      $(cat "$CACHE/stamp") == "$STAMP" ]]; then
    exit 0
fi

DEB=$(ls "$CACHE/${KPKG}_${PKGVER//:/%3a}"_*.deb 2>/dev/null | head -1 || true)
if [[ -z $DEB ]]; then
    log "downloading $KPKG $PKGVER (about 70 MB, once)"
    rm -f "$CACHE"/linux-image-*.deb
    (cd "$CACHE" && apt-get download -q "$KPKG" 2>&1 | grep -v 'Download is performed unsandboxed' >&2 || true)
    DEB=$(ls "$CACHE/${KPKG}"_*.deb 2>/dev/null | head -1 || true)
    [[ -n $DEB ]] || cannot "apt-get download $KPKG failed"
fi

WORK=$(mktemp -d "$CACHE/build.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
TREE=$WORK/tree
dpkg-deb -x "$DEB" "$TREE"
KVER=$(ls "$TREE/lib/modules" | head -1)
MODDIR=$TREE/lib/modules/$KVER
depmod -b "$TREE" "$KVER"

# The modules the guest loads, each after what it needs (from modules.dep). The last four
# make a USB MIDI keyboard that can be plugged and unplugged: an emulated USB bus
# (dummy_hcd), a gadget with a MIDI function on it, made in configfs (libcomposite,
# usb_f_midi), and the host's side of it, a USB-Audio card (snd-usb-audio).
WANT=(soundcore snd snd-timer snd-seq-device snd-seq snd-seq-dummy snd-rawmidi snd-seq-midi-event
      snd-seq-midi snd-seq-virmidi snd-virmidi
      virtio virtio_ring virtio_pci 9pnet 9pnet_virtio netfs fscache 9p overlay
      dummy_hcd libcomposite usb_f_midi snd-usb-audio)
declare -A seen=()
order=()
add() {  # add MODULE-PATH (relative to $MODDIR) after its dependencies
    local path=$1 line deps i
    [[ -n ${seen[$path]:-} ]] && return
    line=$(grep -m1 "^$path:" "$MODDIR/modules.dep") || cannot "not in modules.dep: $path"
    read -r -a deps <<<"${line#*:}"
    for ((i = ${#deps[@]} - 1; i >= 0; i--)); do add "${deps[i]}"; done   # the deepest come last
    seen[$path]=1
    order+=("$path")
}
for m in "${WANT[@]}"; do
    path=$(grep -oE "^[^:]*/${m}\.ko(\.[a-z]+)?:" "$MODDIR/modules.dep" | head -1 | tr -d :) || true
    [[ -n $path ]] || cannot "module $m is not in $KPKG"
    add "$path"
done

ROOT=$WORK/initramfs
mkdir -p "$ROOT"/{bin,dev,proc,sys,mnt,newroot,lib/modules}
cp /bin/busybox "$ROOT/bin/busybox"
for path in "${order[@]}"; do
    name=$(basename "$path")
    case $path in
        *.ko) cp "$MODDIR/$path" "$ROOT/lib/modules/" ;;
        *.ko.xz) xz -dc "$MODDIR/$path" >"$ROOT/lib/modules/${name%.xz}"; name=${name%.xz} ;;
        *.ko.zst) zstd -qdc "$MODDIR/$path" >"$ROOT/lib/modules/${name%.zst}"; name=${name%.zst} ;;
        *) cannot "unknown module format: $path" ;;
    esac
    echo "$name" >>"$ROOT/lib/modules/order"
done
install -m 755 "$HERE/guest-init.sh" "$ROOT/init"
(cd "$ROOT" && find . | cpio -o -H newc --quiet | gzip -6) >"$CACHE/initramfs.gz.new"
cp "$TREE/boot/vmlinuz-$KVER" "$CACHE/vmlinuz.new"
mv "$CACHE/initramfs.gz.new" "$CACHE/initramfs.gz"
mv "$CACHE/vmlinuz.new" "$CACHE/vmlinuz"
echo "$STAMP" >"$CACHE/stamp"
log "built the guest from $KPKG $PKGVER in $CACHE"
