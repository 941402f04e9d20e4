#!/usr/bin/env bash
# Takes the pictures of the five screens from padwright-second itself: the end-to-end test runs
# the program under Xvfb against the emulated loader and saves the screens it sees here. The ready
# screen at 200 % comes from the window's scale test (offscreen, scale factor 2); the failure that
# no retry can mend and the window at 200 % on an 800 × 600 screen from padwright-demo under Xvfb.
#
#   docs/screens/capture.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
test_binary="${build}/tests/qt/padwright_qt_end_to_end_tests"
scale_binary="${build}/tests/qt/padwright_qt_scale_tests"
demo_binary="${build}/tests/qt/padwright_qt_demo_xvfb_tests"
for binary in "${test_binary}" "${scale_binary}" "${demo_binary}"; do
  [ -x "${binary}" ] || { echo "build ${binary} first" >&2; exit 1; }
done
preload="$(pkg-config --variable=libdir umockdev-1.0)/libumockdev-preload.so.0"
PADWRIGHT_SCREENSHOT_DIR="${here}" LD_PRELOAD="${preload}" "${test_binary}"
QT_QPA_PLATFORM=offscreen PADWRIGHT_QT_GRABS="${here}" "${scale_binary}" \
  --gtest_filter='*PicturesAreSharpAt200Percent'
PADWRIGHT_SCREENSHOT_DIR="${here}" "${demo_binary}" \
  --gtest_filter='*V39FailsAtOnce*:*At200PercentOnASmallScreen*'
# Only the pictures the documents show stay.
rm -f "${here}/timed-out.png" "${here}/painted-while-waiting.png" \
  "${here}/failure-while-waiting.png" "${here}/updating-200-on-800x600.png"
ls -l "${here}"/*.png
