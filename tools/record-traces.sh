#!/usr/bin/env bash
# Records every committed replay trace (tests/replay/traces/) anew from its simulated scenario, on
# the virtual clock, as padwright-cli --trace writes it today. Run it when the updater's requests or
# the trace's lines change on purpose, then `ctest --preset default -R replay`; review the diff.
set -euo pipefail
cd "$(dirname "$0")/.."

traces=tests/replay/traces
cmake --preset default >/dev/null
cmake --build --preset default -j "${PADWRIGHT_JOBS:-4}" --target padwright_replay_record

stamp=$(mktemp)
trap 'rm -f "${stamp}"' EXIT
build/tests/replay/padwright_replay_record "${traces}"

# Every committed trace must have been written just now: one whose scenario the recorder no
# longer knows would go on being replayed as it was.
stale=$(find "${traces}" -name '*.jsonl' ! -newer "${stamp}")
if [ -n "${stale}" ]; then
  echo "not recorded anew (no scenario of that name): ${stale}" >&2
  exit 1
fi
