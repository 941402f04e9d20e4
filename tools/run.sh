#!/usr/bin/env bash
# Builds Padwright and runs an update: the demo window on the simulated pad when a display is
# there, otherwise the command line companion on the simulated pad.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/app/qt/padwright-demo ]; then
  exec build/app/qt/padwright-demo
fi
exec build/cli/padwright-cli update --simulate
