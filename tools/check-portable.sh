#!/usr/bin/env bash
# Builds the engine, the wizard model and padwright-cli as for a system no adapter is written for
# yet: against the stub port (hid/NoPlatformDevices.cpp), with the calls and headers only Linux has
# poisoned (cmake/UnknownSystem.h). So a port to macOS or a BSD is an adapter and nothing more.
# The program then says it has no backend for real devices and still runs on the simulated pad.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${PADWRIGHT_JOBS:-$(nproc)}
cmake --preset portable >/dev/null
cmake --build --preset portable -j "${jobs}"

cli=build-portable/cli/padwright-cli
if out=$("${cli}" list 2>&1); then
  echo "the stub build lists real devices: ${out}" >&2
  exit 1
fi
grep -q "no HID backend for real devices" <<<"${out}" ||
  { echo "the stub build fails otherwise than by having no backend: ${out}" >&2; exit 1; }
"${cli}" list --simulate | grep -q "loader present" ||
  { echo "the stub build does not run on the simulated pad" >&2; exit 1; }
echo "the stub-port build compiles and runs"
