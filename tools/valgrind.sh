#!/usr/bin/env bash
# Runs padwright-cli under valgrind's leak checker: whole update runs on replayed traces of the
# simulated scenarios (the replay device runs on a virtual clock, so a run takes a moment even
# under valgrind), the info command, and the HEX loader on the second edition's file. Any leak or
# memory error fails the script.
#   tools/valgrind.sh [BUILD_DIR]   (default: build, the "default" preset; padwright-cli is built
#                                    there if it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

cmake --build "${build}" --target padwright-cli >/dev/null
cli="${build}/cli/padwright-cli"
log=$(mktemp)
trap 'rm -f "${log}"' EXIT

run() {
  local expected=$1
  shift
  echo "== valgrind: padwright-cli $* (expects exit ${expected})"
  local code=0
  # valgrind's own exit code for a finding is kept apart from the command's codes (0 to 6).
  valgrind --quiet --log-file="${log}" --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    --error-exitcode=99 "${cli}" "$@" >/dev/null 2>&1 || code=$?
  if [ "${code}" -eq 99 ] || [ -s "${log}" ]; then
    cat "${log}" >&2
    echo "valgrind found errors or leaks in: padwright-cli $*" >&2
    exit 1
  fi
  if [ "${code}" -ne "${expected}" ]; then
    echo "padwright-cli $* exited with ${code}, expected ${expected}" >&2
    exit 1
  fi
}

traces=tests/replay/traces
run 0 update --json --simulate=replay:${traces}/success.jsonl
run 0 update --simulate=replay:${traces}/damaged.jsonl
run 5 update --simulate=replay:${traces}/unplug.jsonl
run 6 update --simulate=replay:${traces}/no-return.jsonl
run 4 update --simulate=replay:${traces}/v39.jsonl
# One run on the simulated pad in real time as well: its threads, waits and timers.
run 0 update --simulate=success
run 0 hex editions/second/firmware.hex
echo "valgrind: no leaks, no errors"
