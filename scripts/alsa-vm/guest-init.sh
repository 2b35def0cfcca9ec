#!/bin/busybox sh
# /init of the ALSA test guest (put into the initramfs by prepare.sh; run-in-vm.sh drives it).
#  1. loads the modules listed in /lib/modules/order: ALSA core, sequencer, snd-seq-dummy
#     ("Midi Through", client 14), snd-virmidi (a card with virtual raw MIDI devices, each
#     also a sequencer client), virtio + 9p + overlay, and an emulated USB bus with what a
#     USB MIDI gadget needs (dummy_hcd, libcomposite, usb_f_midi, snd-usb-audio);
#  2. mounts the 9p share "ctl" (run-in-vm.sh's per-run directory) at /ctl and reads
#     /ctl/config (shell variables: VIRMIDI_DEVS, RW_PATHS, CWD);
#  3. mounts the host's / (9p share "hostroot", read-only) as the lower layer of an
#     overlay with a RAM upper layer at /newroot: the whole host tree is visible and
#     writable inside, and nothing written there reaches the host; each RW_PATHS entry
#     (9p shares rw0, rw1, ...) is mounted writable at its own host path on top;
#  4. brings the loopback up (aseqnet and qmidinet there);
#  5. chroots into it with fresh /proc /sys (configfs at /sys/kernel/config, where a
#     USB gadget is made) /dev /dev/pts /dev/shm /run and runs
#     /ctl/cmd with bash, TMPDIR=/run/tmp (a RAM folder where FIFOs and sockets work; the
#     host's /tmp stays visible, with any build tree in it); stdout, stderr and the exit
#     code go to /ctl/{stdout,stderr,rc};
#  6. powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "guest: $*" >/dev/console; }
up=$(cut -d' ' -f1 /proc/uptime)

for m in $(cat /lib/modules/order); do
    case $m in
        snd-virmidi.ko) continue ;;   # after the config, for its device count
    esac
    insmod /lib/modules/$m || say "insmod $m failed"
done

mkdir -p /ctl
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 ctl /ctl; then
    say "no ctl share"; poweroff -f
fi
VIRMIDI_DEVS=4; RW_PATHS=; CWD=/
. /ctl/config
insmod /lib/modules/snd-virmidi.ko midi_devs=$VIRMIDI_DEVS || say "insmod snd-virmidi failed"

mkdir -p /lower /upper
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /lower || say "no hostroot share"
mount -t tmpfs -o mode=755 upper /upper
mkdir -p /upper/u /upper/w
if ! mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/u,workdir=/upper/w /newroot; then
    say "overlay failed: the host tree is read-only inside"
    mount --bind /lower /newroot
fi
R=/newroot
mount -t proc proc $R/proc
mount -t sysfs sysfs $R/sys
mount -t configfs configfs $R/sys/kernel/config || say "no configfs: no USB gadget"
mount -t devtmpfs devtmpfs $R/dev
mkdir -p $R/dev/pts $R/dev/shm
ln -sf /proc/self/fd $R/dev/fd; ln -sf /proc/self/fd/0 $R/dev/stdin; ln -sf /proc/self/fd/1 $R/dev/stdout; ln -sf /proc/self/fd/2 $R/dev/stderr
mount -t devpts devpts $R/dev/pts
mount -t tmpfs shm $R/dev/shm
mount -t tmpfs run $R/run
mkdir -p $R/run/tmp && chmod 1777 $R/run/tmp   # FIFOs and sockets work here, not on 9p
mkdir -p $R/run/vm
mount --bind /ctl $R/run/vm
i=0
for p in $RW_PATHS; do
    mkdir -p $R$p 2>/dev/null
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 rw$i $R$p || say "cannot mount rw$i at $p"
    i=$((i + 1))
done
ip link set lo up 2>/dev/null || say "no loopback"   # for network engines on 127.0.0.1
echo "$up $(cut -d' ' -f1 /proc/uptime)" >/ctl/boot-times   # kernel ready, shell ready (s)

chroot $R /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM=dumb LANG=C.UTF-8 TMPDIR=/run/tmp VM_CWD="$CWD" \
    /bin/bash -c 'cd "$VM_CWD" 2>/dev/null || cd /; unset VM_CWD; [ -f /run/vm/env ] && . /run/vm/env; exec /bin/bash /run/vm/cmd' \
    </dev/null >/ctl/stdout 2>/ctl/stderr
echo $? >/ctl/rc
sync
poweroff -f
