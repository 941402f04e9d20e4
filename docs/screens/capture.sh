#!/usr/bin/env bash
# Takes the pictures of the five screens from padwright-second itself: the end-to-end test runs
# the program under Xvfb against the emulated loader and saves the screens it sees here. The ready
# screen at 200 % comes from the window's scale test (offscreen, scale factor 2).
#
#   docs/screens/capture.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
test_binary="${build}/tests/qt/padwright_qt_end_to_end_tests"
scale_binary="${build}/tests/qt/padwright_qt_scale_tests"
for binary in "${test_binary}" "${scale_binary}"; do
  [ -x "${binary}" ] || { echo "build ${binary} first" >&2; exit 1; }
done
preload="$(pkg-config --variable=libdir umockdev-1.0)/libumockdev-preload.so.0"
PADWRIGHT_SCREENSHOT_DIR="${here}" LD_PRELOAD="${preload}" "${test_binary}"
QT_QPA_PLATFORM=offscreen PADWRIGHT_QT_GRABS="${here}" "${scale_binary}"
rm -f "${here}/timed-out.png"
ls -l "${here}"/*.png
