# Sourced by the test machine's init with --usb: a USB MIDI gadget (usb_f_midi
# through configfs) on dummy_hcd's device controller, so that the kernel's own
# USB MIDI driver runs its host side as for a real instrument. Leaves the
# device side's raw MIDI device and the UDC file in /ctl/usb.sh for the
# command. Uses the init's fail, mark and $R (the command's root).
mount -t configfs configfs /sys/kernel/config || fail "cannot mount configfs"
G=/sys/kernel/config/usb_gadget/quor
mkdir -p $G/strings/0x409 $G/configs/c.1/strings/0x409 $G/functions/midi.usb0 \
    || fail "cannot make the USB gadget"
echo 0x1209 > $G/idVendor
echo 0x0001 > $G/idProduct
echo Quor > $G/strings/0x409/manufacturer
echo Quor > $G/strings/0x409/product
echo 00000000001 > $G/strings/0x409/serialnumber
echo MIDI > $G/configs/c.1/strings/0x409/configuration
ln -s $G/functions/midi.usb0 $G/configs/c.1/ || fail "cannot link the MIDI function"
udc=$(ls /sys/class/udc | head -n 1)
[ -n "$udc" ] || fail "dummy_hcd made no USB device controller"
echo "$udc" > $G/UDC || fail "cannot plug in the USB gadget"
# Both cards and the host side's sequencer port, within a few seconds.
n=0
until grep -q 'Quor MIDI 1' /proc/asound/seq/clients 2>/dev/null && grep -q 'f_midi' /proc/asound/cards; do
    n=$((n + 1))
    [ "$n" -lt 200 ] || fail "the USB MIDI device did not appear"
    sleep 0.05
done
gadget=$(awk '/\]: .* - f_midi$/ { print $1; exit }' /proc/asound/cards)
[ -n "$gadget" ] || fail "no f_midi card in: $(cat /proc/asound/cards)"
mkdir -p $R/sys/kernel/config && mount -t configfs configfs $R/sys/kernel/config \
    || fail "cannot show configfs to the command"
printf 'export MIDI_ENV_GADGET_RAWMIDI=hw:%s,0 MIDI_ENV_UDC=%s\n' "$gadget" "$G/UDC" > /ctl/usb.sh
mark "USB MIDI device plugged in"
