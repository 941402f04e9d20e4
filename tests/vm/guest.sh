#!/bin/bash
# Runs inside the test machine (tests/vm/run.sh boots it): brings up the kernel's USB gadget and
# HID stack on dummy_hcd, then runs each story against gadgets played by padwright-gadget. Each
# story leaves in the results share: <story>.out (everything it printed), its flash and request
# logs, and one line in results ("<story> passed|failed <seconds>").
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8
out=/vm-out
# shellcheck source=/dev/null
. "${out}/guest.env"  # src, build, kernel_modules, stories, win_build, wine_prefix

finish() {
  sync
  echo "guest: done"
  busybox poweroff -f
}
trap finish EXIT

# A /tmp of its own, without the host's displays' locks and sockets, but with whatever of the
# host's /tmp this run needs: a clone or a build made there (CI may clone anywhere).
mkdir -p /.host-tmp
mount --bind /tmp /.host-tmp
mount -t tmpfs tmpfs /tmp
for path in "${src}" "${build}" "${kernel_modules}" "${win_build}" "${wine_prefix}"; do
  case "${path}" in
    /tmp/?*)
      top=${path#/tmp/}
      top=${top%%/*}
      if [ ! -d "/tmp/${top}" ]; then
        mkdir -p "/tmp/${top}"
        mount --bind "/.host-tmp/${top}" "/tmp/${top}"
      fi
      ;;
  esac
done
mount -t tmpfs tmpfs /run
mkdir -p /dev/pts /dev/shm /run/udev
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
hostname padwright-vm

# The kernel's modules live in the unpacked package, outside the host's own tree.
modules_dir=/lib/modules/$(uname -r)
mkdir -p "${modules_dir}"
mount --bind "${kernel_modules}/lib/modules/$(uname -r)" "${modules_dir}"
now_ms() { echo $(($(date +%s%N) / 1000000)); }
t0=$(now_ms)
modprobe configfs
mount -t configfs configfs /sys/kernel/config
modprobe dummy_hcd num=4
modprobe -a libcomposite usb_f_hid usbhid hid_generic
echo "guest: modules loaded in $(($(now_ms) - t0)) ms"
t0=$(now_ms)
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=60
echo "guest: udevd up in $(($(now_ms) - t0)) ms"

# shellcheck source=tests/vm/stories.sh
. "${src}/tests/vm/stories.sh"
# shellcheck disable=SC2086  # the names, one word each
run_stories ${stories}
