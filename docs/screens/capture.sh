#!/usr/bin/env bash
# Takes the pictures of the five screens from padwright-second itself: the end-to-end test runs
# the program under Xvfb against the emulated loader and saves the screens it sees here.
#
#   docs/screens/capture.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
test_binary="${build}/tests/qt/padwright_qt_end_to_end_tests"
[ -x "${test_binary}" ] || { echo "build ${test_binary} first" >&2; exit 1; }
preload="$(pkg-config --variable=libdir umockdev-1.0)/libumockdev-preload.so.0"
PADWRIGHT_SCREENSHOT_DIR="${here}" LD_PRELOAD="${preload}" "${test_binary}"
rm -f "${here}/timed-out.png"
ls -l "${here}"/*.png
