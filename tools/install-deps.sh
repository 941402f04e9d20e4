#!/usr/bin/env bash
# Installs the Debian 12 packages Padwright needs.
#   tools/install-deps.sh        everything: build, test, package and cross-build (tools/test.sh)
#   tools/install-deps.sh cli    what building and running padwright-cli needs (tools/run.sh)
#   tools/install-deps.sh demo   that and the Qt window, padwright-demo (tools/run.sh on a display)
#   tools/install-deps.sh web    what building the web page needs (cmake --preset web)
set -euo pipefail

profile=${1:-all}

cli=(build-essential cmake ninja-build pkg-config libudev-dev nlohmann-json3-dev)
demo=("${cli[@]}" qt6-base-dev fonts-dejavu-core)
web=(cmake ninja-build emscripten)
all=(
  "${demo[@]}" git
  libgtest-dev libgmock-dev libbenchmark-dev qt6-base-private-dev
  umockdev libumockdev-dev librsvg2-bin gettext fonts-noto-core fonts-noto-cjk
  xvfb xdotool x11-utils imagemagick
  scdoc lintian appstream file
  clang libclang-rt-14-dev valgrind
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 fonts-wine python3 zip
  unzip osslsigncode openssl
  emscripten chromium
)
case "$profile" in
  cli) packages=("${cli[@]}"); apt_options=(--no-install-recommends) ;;
  demo) packages=("${demo[@]}"); apt_options=(--no-install-recommends) ;;
  web) packages=("${web[@]}"); apt_options=(--no-install-recommends) ;;
  all) packages=("${all[@]}"); apt_options=() ;;
  *) echo "usage: $0 [cli|demo|web|all]" >&2; exit 2 ;;
esac

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

# The Windows programs are 32-bit: their tests run them under Debian's 32-bit wine loader
# (wine32:i386) in a 64-bit prefix, where wine's 64-bit device host reads hidraw, so umockdev's
# preload library is needed for amd64 only.
if [ "$profile" = all ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${apt_options[@]}" "${missing[@]}"
fi
