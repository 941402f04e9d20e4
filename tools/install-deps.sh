#!/usr/bin/env bash
# Installs the Debian 12 packages Padwright needs.
#   tools/install-deps.sh        everything: build, test, package and cross-build (tools/test.sh)
#   tools/install-deps.sh cli    what building and running padwright-cli needs (tools/run.sh)
#   tools/install-deps.sh demo   that and the Qt window, padwright-demo (tools/run.sh on a display)
#   tools/install-deps.sh web    what building the web page needs (cmake --preset web)
#   tools/install-deps.sh vm     what the USB test bed adds (tests/vm/run.sh: qemu, busybox, the
#                                kernel's module tools, 32-bit wine); the kernel itself it fetches
set -euo pipefail

profile=${1:-all}

# msgfmt (gettext) merges the translations into the menu entries and the metainfo; AppStream's
# rules for the metainfo (appstream) mark the keywords of the windows' one.
cli=(build-essential cmake ninja-build pkg-config libudev-dev nlohmann-json3-dev python3 gettext)
demo=("${cli[@]}" qt6-base-dev fonts-dejavu-core appstream)
# The web page draws its pictures in every language (assets/render-languages.sh).
web=(cmake ninja-build emscripten python3 librsvg2-bin fontconfig fonts-dejavu-core fonts-noto-cjk)
vm=(qemu-system-x86 busybox-static kmod cpio udev xvfb xdotool wine32:i386)
all=(
  "${demo[@]}" git
  libgtest-dev libgmock-dev libbenchmark-dev qt6-base-private-dev
  umockdev libumockdev-dev librsvg2-bin gettext fonts-noto-core fonts-noto-cjk
  xvfb xdotool x11-utils imagemagick
  scdoc lintian appstream file
  clang libclang-rt-14-dev valgrind
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 fonts-wine python3 zip
  unzip osslsigncode openssl
  emscripten chromium
  "${vm[@]}"
)
case "$profile" in
  cli) packages=("${cli[@]}"); apt_options=(--no-install-recommends) ;;
  demo) packages=("${demo[@]}"); apt_options=(--no-install-recommends) ;;
  web) packages=("${web[@]}"); apt_options=(--no-install-recommends) ;;
  vm) packages=("${vm[@]}"); apt_options=(--no-install-recommends) ;;
  all) packages=("${all[@]}"); apt_options=() ;;
  *) echo "usage: $0 [cli|demo|web|vm|all]" >&2; exit 2 ;;
esac

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # The Windows programs are 32-bit: their tests and the USB test bed run them under Debian's
  # 32-bit wine (wine32:i386), which comes from the i386 architecture.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${apt_options[@]}" "${missing[@]}"
fi
