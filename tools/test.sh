#!/usr/bin/env bash
# Builds everything and runs every test: each fuzz target for a while, the Windows programs'
# cross-builds and their tests under wine, the plain build's suite, then the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

jobs=$(nproc)

echo "== fuzzing (libFuzzer, ASan + UBSan)"
tools/fuzz.sh "${PADWRIGHT_FUZZ_SECONDS:-30}"

echo "== Windows programs (mingw-w64 cross-builds; the 64-bit one under wine64 and Xvfb)"
PADWRIGHT_JOBS="${jobs}" tests/win32/run.sh

for preset in default sanitize; do
  echo "== ${preset} build"
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "== ${preset} tests"
  ctest --preset "${preset}" -j "${jobs}"
done
