#!/usr/bin/env bash
# Builds what it runs and runs an update: the demo window on the simulated pad when a display is
# there, otherwise the command line companion on the simulated pad. Installs only the packages
# those two need and builds into build-run/ (preset "run": no tests, benchmarks or man pages).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  tools/install-deps.sh demo
  cmake --preset run -DPADWRIGHT_BUILD_QT=ON
  cmake --build --preset run --target padwright-demo -j "$(nproc)"
  exec build-run/app/qt/padwright-demo
fi
tools/install-deps.sh cli
cmake --preset run -DPADWRIGHT_BUILD_QT=OFF
cmake --build --preset run --target padwright-cli -j "$(nproc)"
exec build-run/cli/padwright-cli update --simulate
