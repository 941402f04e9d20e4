#!/usr/bin/env bash
# Builds everything and runs every test: each fuzz target for a while (the web page building
# beside it), the Windows programs' cross-builds and their tests under wine, the plain build's
# suite with the web page's stories in Chromium beside it (a Release build, compiled only, and the
# sanitizers' build start once the suite is done), the USB test bed (every program updating a
# gadget loader through a real kernel's USB and HID stack, in qemu), a leak check of the command
# line under valgrind, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

jobs=$(nproc)

# The web page (emscripten) builds on one core in the background while the fuzzers run on the
# other; the browser stories of the default tests open it.
web_log=$(mktemp)
trap 'rm -f "${web_log}"' EXIT
echo "== web page (emscripten), in the background"
(cmake --preset web && cmake --build --preset web -j 1) >"${web_log}" 2>&1 &
web_build=$!

echo "== fuzzing (libFuzzer, ASan + UBSan)"
tools/fuzz.sh "${PADWRIGHT_FUZZ_SECONDS:-30}"

wait "${web_build}" || { cat "${web_log}" >&2; echo "the web page did not build" >&2; exit 1; }

echo "== Windows programs (mingw-w64 cross-builds; the shipped 32-bit programs under wine and Xvfb)"
PADWRIGHT_JOBS="${jobs}" tests/win32/run.sh

# The engine, the wizard model and the CLI against the stub port with Linux's own calls poisoned:
# a port to another system is an adapter and nothing more (about 60 s of CPU: 32 s on 2 cores).
echo "== stub-port build"
PADWRIGHT_JOBS="${jobs}" tools/check-portable.sh

echo "== default build"
cmake --preset default
cmake --build --preset default -j "${jobs}"
# The browser stories are missing only when Chromium, emscripten or umockdev are: that must not
# pass quietly as fewer tests.
browser_tests=$(ctest --preset default -N -L browser)
grep -q "web.Editions/WebUpdate." <<<"${browser_tests}" ||
  { echo "the browser stories are not registered: is chromium or emscripten missing?" >&2; exit 1; }
echo "== default tests (the browser stories beside them: they mostly wait on real time)"
browser_log=$(mktemp)
builds_log=$(mktemp)
builds=""
# Whatever still runs in the background ends with the script.
cleanup() {
  if [ -n "${builds}" ]; then
    pkill -P "${builds}" 2>/dev/null || true
    kill "${builds}" 2>/dev/null || true
  fi
  rm -f "${web_log}" "${browser_log}" "${builds_log}"
}
trap cleanup EXIT
# One browser at a time: the plain suite already keeps both cores busy, and a page starved of
# them answers its driver late.
ctest --preset default -L browser -j 1 >"${browser_log}" 2>&1 &
browser=$!
tests_ok=0
ctest --preset default -j "${jobs}" -LE browser || tests_ok=$?
# The browser stories outlast the plain suite and mostly wait on real time: the two builds that
# come later use the idle cores meanwhile, at the lowest priority, so the page is not starved.
# Release (-O3) warns where the default build's -O2 does not; it is only compiled, its tests are
# the default build's.
(
  nice -n 19 cmake --preset release &&
    nice -n 19 cmake --build --preset release -j "${jobs}" &&
    nice -n 19 cmake --preset sanitize &&
    nice -n 19 cmake --build --preset sanitize -j "${jobs}"
) >"${builds_log}" 2>&1 &
builds=$!
browser_ok=0
wait "${browser}" || browser_ok=$?
echo "== browser stories"
cat "${browser_log}"
[ "${tests_ok}" -eq 0 ] && [ "${browser_ok}" -eq 0 ] || exit 1

echo "== Release build (compiled, not run) and sanitize build, finishing"
builds_ok=0
wait "${builds}" || builds_ok=$?
builds=""
tail -n 5 "${builds_log}"
[ "${builds_ok}" -eq 0 ] || { cat "${builds_log}" >&2; echo "a build failed" >&2; exit 1; }

echo "== USB test bed (Debian's kernel in qemu: dummy_hcd, configfs HID gadgets)"
PADWRIGHT_JOBS="${jobs}" tests/vm/run.sh

echo "== valgrind (leak check of padwright-cli)"
tools/valgrind.sh build

echo "== sanitize tests"
ctest --preset sanitize -j "${jobs}"
