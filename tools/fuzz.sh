#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for SECONDS (default 60) from
# its committed seed corpus. A finding stops the run; its input is written to build-fuzz/findings
# and belongs in tests/fuzz/corpus/<target>/ once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz
cmake --build --preset fuzz

mkdir -p build-fuzz/findings
for target in FuzzHexImage FuzzReportChannel FuzzFaults FuzzWizard; do
  work=build-fuzz/corpus/${target}
  mkdir -p "${work}"
  echo "== ${target}: ${seconds} s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/tests/fuzz/${target}" -max_total_time="${seconds}" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/${target}-" "${work}" "tests/fuzz/corpus/${target}" \
    2>&1 | grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==|SUMMARY|INFO: seed)" || true
  if ls build-fuzz/findings/"${target}"-* >/dev/null 2>&1; then
    echo "${target}: finding(s) in build-fuzz/findings" >&2
    exit 1
  fi
done
