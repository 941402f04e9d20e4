#!/usr/bin/env bash
# The USB test bed: every shipped program updates a loader through a real kernel's USB and HID
# stack. Boots Debian's kernel under qemu with this machine's root shared read-only (9p, under an
# overlay), plays the pad with configfs HID gadgets on dummy_hcd, runs the stories
# (tests/vm/stories.sh) inside and brings their results, wall times, sysfs paths and the loaders'
# flash back to BUILD_VM (default build-vm/ in the source tree). Ends with "N passed, N failed".
#
#   tests/vm/run.sh [STORY...]      default: every story
# Environment: PADWRIGHT_VM_BUILD (the plain build, default build/), PADWRIGHT_VM_ACCEL (tcg or
# kvm; by default kvm where a probe guest boots under it, else tcg), PADWRIGHT_VM_TIMEOUT (seconds
# for the whole machine, default 1800), PADWRIGHT_JOBS.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
vm=${BUILD_VM:-${src}/build-vm}
build=${PADWRIGHT_VM_BUILD:-${src}/build}
jobs=${PADWRIGHT_JOBS:-2}
all_stories=(cli-update cli-unplug cli-mouse-removed list-info update-device station-three qt-window
             wine-update wine-unplug web-update figures)
stories=("$@")
[ ${#stories[@]} -gt 0 ] || stories=("${all_stories[@]}")

tools/install-deps.sh vm
mkdir -p "${vm}"

echo "== programs (${build})"
[ -f "${build}/build.ninja" ] || cmake --preset default
cmake --build "${build}" -j "${jobs}" --target padwright-cli padwright-second padwright-gadget \
  padwright_vm_qt_story padwright_vm_web_story padwright_hidraw_bench
echo "== the web page (${src}/build-web)"
[ -f build-web/build.ninja ] || cmake --preset web
cmake --build --preset web -j "${jobs}"

# ---- the 32-bit Windows program and its automation helper, and a wine prefix for them -------
win_build=${PADWRIGHT_VM_WIN_BUILD:-${src}/build-win32-i686}
echo "== Windows i686 build (${win_build})"
[ -f "${win_build}/build.ninja" ] ||
  cmake -S . -B "${win_build}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
cmake --build "${win_build}" -j "${jobs}" --target padwright_win32_second pwdrive
# Wine's first start in a new prefix takes about a minute under TCG; the host makes it once.
wine_prefix=${vm}/wine/prefix
if [ ! -f "${vm}/wine/ready" ]; then
  echo "== wine prefix (32-bit)"
  rm -rf "${vm}/wine"
  mkdir -p "${vm}/wine"
  (
    export WINEPREFIX=${wine_prefix} WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY
    wineboot -i
    # winebus reads the gadget's hidraw node itself, not through SDL.
    wine reg add 'HKLM\System\CurrentControlSet\Services\WineBus' /v "Enable SDL" /t REG_DWORD /d 0 /f
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
    wineserver -w
  ) >"${vm}/wine/make.log" 2>&1 || { cat "${vm}/wine/make.log" >&2; exit 1; }
  touch "${vm}/wine/ready"
fi

# ---- the kernel: Debian's own, unpacked; its modules indexed for modprobe -------------------
kernel_package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/{print $2; exit}')
kernel_dir=${vm}/kernel/${kernel_package}
if [ ! -f "${kernel_dir}/ready" ]; then
  echo "== kernel ${kernel_package}"
  rm -rf "${kernel_dir}"
  mkdir -p "${kernel_dir}"
  (cd "${vm}/kernel" && apt-get download "${kernel_package}")
  dpkg -x "${vm}/kernel/${kernel_package}"_*.deb "${kernel_dir}/root"
  depmod -b "${kernel_dir}/root" "$(ls "${kernel_dir}/root/lib/modules")"
  touch "${kernel_dir}/ready"
fi
release=$(ls "${kernel_dir}/root/lib/modules")
vmlinuz=${kernel_dir}/root/boot/vmlinuz-${release}

# ---- the initramfs: busybox and the modules that reach the shared root ---------------------
initrd=${vm}/initrd-${release}.cpio.gz
if [ ! -f "${initrd}" ] || [ "${initrd}" -ot tests/vm/init ] || [ "${initrd}" -ot tests/vm/run.sh ]; then
  echo "== initramfs"
  staging=$(mktemp -d)
  mkdir -p "${staging}"/{bin,dev,proc,sys,modules}
  cp /bin/busybox "${staging}/bin/busybox"
  cp tests/vm/init "${staging}/init"
  # What a probe boots to see whether a guest comes up under KVM here.
  printf '#!/bin/busybox sh\n/bin/busybox echo padwright-probe-up\n/bin/busybox poweroff -f\n' \
    >"${staging}/probe"
  chmod +x "${staging}/probe"
  : >"${staging}/modules.list"
  for module in virtio_pci 9pnet_virtio 9p overlay; do
    modprobe -d "${kernel_dir}/root" -S "${release}" --show-depends "${module}" |
      awk '$1 == "insmod" {print $2}'
  done | awk '!seen[$0]++' | while read -r path; do
    cp "${path}" "${staging}/modules/"
    basename "${path}" >>"${staging}/modules.list"
  done
  (cd "${staging}" && find . | cpio -o -H newc --quiet | gzip -1) >"${initrd}"
  rm -rf "${staging}"
fi

# ---- the run ------------------------------------------------------------------------------
results=${vm}/results
rm -rf "${results}"
mkdir -p "${results}"
cat >"${results}/guest.env" <<ENV
src=${src}
build=${build}
kernel_modules=${kernel_dir}/root
stories="${stories[*]}"
win_build=${win_build}
wine_prefix=${wine_prefix}
ENV
# KVM only where a guest proves that it comes up (on a host that is itself a guest, nested ones
# can hang at "Booting from ROM"); the probe's verdict is kept. Otherwise TCG.
accel=${PADWRIGHT_VM_ACCEL:-}
if [ -z "${accel}" ]; then
  if [ ! -f "${vm}/kvm-probe" ]; then
    verdict=no
    if [ -w /dev/kvm ]; then
      echo "== does a guest come up under KVM here? (at most 30 s, once)"
      timeout --kill-after=5 30 qemu-system-x86_64 -accel kvm -cpu host -m 256 -nographic \
        -no-reboot -kernel "${vmlinuz}" -initrd "${initrd}" \
        -append "console=ttyS0 quiet panic=-1 rdinit=/probe" </dev/null >"${vm}/kvm-probe.log" 2>&1 || true
      grep -q padwright-probe-up "${vm}/kvm-probe.log" && verdict=yes
    fi
    echo "${verdict}" >"${vm}/kvm-probe"
  fi
  accel=$([ "$(cat "${vm}/kvm-probe")" = yes ] && echo kvm || echo tcg)
fi
cpu="max,-smap"  # with SMAP every 32-bit process (wine) dies with an oops under TCG
[ "${accel}" = kvm ] && cpu=host
console=${results}/console.log
echo "== booting (${accel}), stories: ${stories[*]}"
start=$(date +%s)
set +e
timeout --kill-after=10 "${PADWRIGHT_VM_TIMEOUT:-1800}" \
  qemu-system-x86_64 -accel "${accel}" -cpu "${cpu}" -smp 2 -m 3072 -nographic -no-reboot \
    -kernel "${vmlinuz}" -initrd "${initrd}" \
    -append "console=ttyS0 quiet loglevel=4 panic=-1 padwright.guest=${src}/tests/vm/guest.sh" \
    -virtfs "local,path=/,mount_tag=hostroot,readonly=on,multidevs=remap,security_model=none" \
    -virtfs "local,path=${results},mount_tag=results,security_model=none" \
    >"${console}" 2>&1 </dev/null
machine=$?
set -e
echo "== the machine ran $(($(date +%s) - start)) s (exit ${machine})"

passed=0
failed=0
for story in "${stories[@]}"; do
  line=$(grep "^${story} " "${results}/results" 2>/dev/null || true)
  verdict=$(awk '{print $2}' <<<"${line}")
  ms=$(awk '{print $3}' <<<"${line}")
  if [ "${verdict}" = passed ]; then
    passed=$((passed + 1))
    echo "PASS ${story} ($((ms / 1000)).$(printf '%03d' $((ms % 1000))) s) $(grep -m1 '^sysfs: ' "${results}/${story}/output" 2>/dev/null)"
  else
    failed=$((failed + 1))
    echo "FAIL ${story}${ms:+ (${ms} ms)}"
    if [ -f "${results}/${story}/output" ]; then sed 's/^/  | /' "${results}/${story}/output"; fi
  fi
done
if [ "${failed}" -gt 0 ] || [ "${machine}" -ne 0 ]; then
  echo "== the machine's console (${console}), last 80 lines:"
  tail -n 80 "${console}"
fi
echo "${passed} passed, ${failed} failed"
[ "${failed}" -eq 0 ]
