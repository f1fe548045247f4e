#!/bin/busybox sh
# The test machine's first process (midi-env copies it into the initramfs as
# /init): loads the sequencer modules, mounts the host's root read-only with
# tmpfs folders and the shares over it, plugs in the USB synth with --usb
# (usb-gadget.sh), runs the command in a chroot and writes its exit status
# to the scratch share for the host.
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
. /conf

mark() {
    [ "$DEBUG" = 1 ] && echo "midi-env guest: $* (at $(cut -d' ' -f1 /proc/uptime) s)" > /dev/console
}

fail() {
    echo "midi-env guest: $*" > /dev/console
    if grep -q ' /ctl ' /proc/mounts; then
        echo "$*" >> /ctl/setup-error
    fi
    sync
    poweroff -f
    sleep 60
}

mount9p() { # tag dir options
    n=0
    until mount -t 9p -o "trans=virtio,version=9p2000.L,msize=262144,$3" "$1" "$2" 2>/dev/null; do
        n=$((n + 1))
        [ "$n" -lt 50 ] || return 1
        sleep 0.1
    done
}

while read -r m; do
    insmod "/modules/$m.ko" || fail "cannot load kernel module $m"
done < /modules/order

mark "modules loaded"
mount9p scratch /ctl rw || fail "cannot mount the scratch share"
mount9p hostroot /newroot ro,cache=loose || fail "cannot mount the host's root share"
mount --bind /newroot /hostview || fail "cannot bind the host's root"

R=/newroot
mount -t devtmpfs devtmpfs $R/dev || fail "cannot mount /dev"
mkdir -p $R/dev/pts $R/dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts $R/dev/pts
mount -t tmpfs -o mode=1777 tmpfs $R/dev/shm || fail "cannot mount /dev/shm"
ln -sf /proc/self/fd $R/dev/fd
ln -sf /proc/self/fd/0 $R/dev/stdin
ln -sf /proc/self/fd/1 $R/dev/stdout
ln -sf /proc/self/fd/2 $R/dev/stderr
mount -t proc proc $R/proc || fail "cannot mount /proc"
mount -t sysfs sysfs $R/sys || fail "cannot mount /sys"
mount -t tmpfs -o mode=1777 tmpfs $R/tmp || fail "cannot mount /tmp"
mount -t tmpfs -o mode=755 tmpfs $R/run || fail "cannot mount /run"
[ -d $R/var/tmp ] && mount -t tmpfs -o mode=1777 tmpfs $R/var/tmp
mkdir -p $R/tmp/.X11-unix $R/tmp/.ICE-unix $R/tmp/home $R/run/user/0 $R/run/midi-env
chmod 1777 $R/tmp/.X11-unix $R/tmp/.ICE-unix
chmod 700 $R/run/user/0
mount --bind /ctl $R/run/midi-env || fail "cannot bind the scratch share"

while IFS=' ' read -r kind rest; do
    case "$kind" in
        keep) mkdir -p "$R$rest" && mount --bind "/hostview$rest" "$R$rest" || fail "cannot show $rest" ;;
        rw)   tag=${rest%% *}; dir=${rest#* }
              mkdir -p "$R$dir" && mount9p "$tag" "$R$dir" rw || fail "cannot mount $dir read-write" ;;
    esac
done < /mounts

mark "file systems mounted"
ip link set lo up 2>/dev/null
hostname midi-env

[ -c $R/dev/snd/seq ] || fail "/dev/snd/seq is missing after loading the sequencer modules"
ls $R/dev/snd/midiC*D* >/dev/null 2>&1 || fail "snd-virmidi created no raw MIDI devices"

if [ "$USB" = 1 ]; then
    . /usb-gadget.sh
fi

mark "starting the command"
cd /
env -i /bin/busybox chroot $R "$HOST_BASH" --noprofile --norc /run/midi-env/cmd.sh \
    < /dev/null >> /ctl/out 2>> /ctl/err
echo "$?" > /ctl/status.new && mv /ctl/status.new /ctl/status
mark "command ended"
sync
poweroff -f
sleep 60
