#!/usr/bin/env bash
# Builds everything and runs every test: each fuzz target for a while, the Windows programs'
# cross-builds and their tests under wine, the plain build's suite, a leak check of the command
# line under valgrind, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

jobs=$(nproc)

echo "== fuzzing (libFuzzer, ASan + UBSan)"
tools/fuzz.sh "${PADWRIGHT_FUZZ_SECONDS:-30}"

echo "== Windows programs (mingw-w64 cross-builds; the 64-bit one under wine64 and Xvfb)"
PADWRIGHT_JOBS="${jobs}" tests/win32/run.sh

build_and_test() {
  echo "== $1 build"
  cmake --preset "$1"
  cmake --build --preset "$1" -j "${jobs}"
  echo "== $1 tests"
  ctest --preset "$1" -j "${jobs}"
}

build_and_test default

echo "== valgrind (leak check of padwright-cli)"
tools/valgrind.sh build

build_and_test sanitize
