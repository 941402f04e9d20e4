#!/usr/bin/env bash
# Cross-builds the Windows programs (both editions, i686 and x86_64), checks the import tables of
# both builds, runs the window's conformance cases, the unit tests and the stories of the 32-bit
# programs (as the zips hold them) under the 32-bit wine loader and Xvfb, the unit tests of the
# 64-bit build under wine64, and packs the i686 zips: unsigned (the default), and once more signed
# with a throw-away certificate made here, whose signatures osslsigncode verifies
# (build-win32-i686/test-signed). Build directories: build-win32-i686 and build-win32-x64 in the
# source tree, and build-wineumock for pwhidbed, the host-side bed of the stories on wine's HID
# stack.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${PADWRIGHT_JOBS:-2}

# The shipped programs are 32-bit: a kernel that cannot run 32-bit code cannot run their stories
# here, and that must be said, not passed over as fewer tests.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "This machine cannot run the 32-bit programs' stories: /usr/lib/wine/wine (Debian's" >&2
  echo "wine32:i386, see tools/install-deps.sh) does not start. Where the kernel runs no 32-bit" >&2
  echo "code (no IA32 emulation), run the Windows stories on a machine or VM whose kernel does." >&2
  exit 1
fi

# The pad's side of the stories on wine's HID stack, built for this machine.
echo "== pwhidbed (umockdev hidraw bed for the stories on wine's HID stack)"
cmake -S tests/win32/umockdev -B build-wineumock -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-wineumock -j "${jobs}"
ctest --test-dir build-wineumock --output-on-failure
for arch in i686 x64; do
  triplet=$([ "$arch" = i686 ] && echo i686 || echo x86_64)
  echo "== Windows ${arch} build"
  cmake -S . -B "build-win32-${arch}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-${triplet}-w64-mingw32.cmake" \
        -DPADWRIGHT_WINE_HIDBED="$PWD/build-wineumock/pwhidbed"
  cmake --build "build-win32-${arch}" -j "${jobs}"
  echo "== Windows ${arch} tests"
  # The tests under wine are the point of these builds: missing tools must not pass quietly as
  # fewer tests. The list is taken whole first: grep -q leaves a pipe as soon as it matches, and
  # a writer still writing then fails the pipeline.
  if [ "$arch" = i686 ]; then
    expected=(win32_i686_wine_stories win32_i686_wine_stories_mid_update_and_screens
              win32_i686_wine_hidraw_second win32_i686_wine_hidraw_second_judgement
              win32_i686_wine_hidraw_third
              win32.FormWindowConformance_cases)
  else
    expected=(win32_x64_wine_unit_tests)
  fi
  registered=$(ctest --test-dir "build-win32-${arch}/tests/win32" -N)
  for story in "${expected[@]}"; do
    grep -qF ": ${story}" <<<"${registered}" ||
      { echo "${story} is not registered: is wine, wine64, Xvfb, ImageMagick or python3 missing?" >&2; exit 1; }
  done
  started=$(date +%s)
  ctest --test-dir "build-win32-${arch}/tests/win32" --output-on-failure -j "${jobs}"
  echo "== Windows ${arch} tests took $(( $(date +%s) - started )) s"
done
echo "== Windows zips"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win32-i686/CMakeCache.txt)
(cd build-win32-i686 && cpack -G ZIP)
tests/win32/check_packages.sh build-win32-i686 "${version}"

echo "== Windows zips signed with a throw-away certificate, time-stamped by a service of this run"
signing=$(mktemp -d)
stamps=
trap '[ -n "${stamps}" ] && kill "${stamps}" 2>/dev/null; rm -rf "${signing}"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Padwright test signing" \
        -addext "extendedKeyUsage=codeSigning" -keyout "${signing}/key.pem" \
        -out "${signing}/certificate.pem" 2>/dev/null
printf '%s' "throw-away-$$" >"${signing}/password"
openssl pkcs12 -export -inkey "${signing}/key.pem" -in "${signing}/certificate.pem" \
        -out "${signing}/certificate.p12" -passout "file:${signing}/password"
# The time-stamping service's own certificate, and the service (RFC 3161 over HTTP on this
# machine; a release uses a public one).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Padwright test time stamps" \
        -addext "extendedKeyUsage=critical,timeStamping" \
        -addext "keyUsage=critical,digitalSignature" -keyout "${signing}/tsa.key" \
        -out "${signing}/tsa.pem" 2>/dev/null
mkfifo "${signing}/said"
python3 tests/win32/timestamp_service.py "${signing}" >"${signing}/said" &
stamps=$!
read -r _ url <"${signing}/said"
rm -rf build-win32-i686/test-signed
(cd build-win32-i686 &&
  PADWRIGHT_SIGN_PKCS12="${signing}/certificate.p12" \
  PADWRIGHT_SIGN_PASSWORD_FILE="${signing}/password" \
  PADWRIGHT_SIGN_TIMESTAMP_URL="${url}" \
  cpack -G ZIP -B test-signed)
tests/win32/check_packages.sh build-win32-i686/test-signed "${version}" \
  "${signing}/certificate.pem" "${signing}/tsa.pem"
