// The station of a repair bench: every loader that arrives is updated at once, each by a worker
// thread with its own engine over the shared device services, and judged by the pad coming back;
// a table (or one line per event) shows the ports, a log keeps one JSON line per finished pad.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/StationControl.h"

namespace padwright::cli {

// The key the station keeps a device under. Today it is the interface's path; once the device
// port tells each interface's USB port, this returns the port, so that the pad that comes back
// is found on the port its loader left.
std::string DeviceKeyOf(const std::string& path);

struct StationOptions {
  std::string edition = "second";
  const FirmwareFile* firmware = nullptr;  // an image from a file instead of the edition's
  std::string logPath;                     // empty: no log
  Milliseconds settleMs = kDefaultSettleMs;
  std::size_t count = 0;  // finish after this many pads (0: run until interrupted)
  std::string simulation;
  Milliseconds refreshMs = 200;  // the table's redraw, and the longest wait between looks
};

// Makes a waiter for device changes; the station takes one for its own loop and one per worker.
using WaiterFactory = std::function<std::unique_ptr<DeviceWaiter>()>;

// Runs until `control` is interrupted (or `count` pads are through). Exit codes: 0 every pad
// updated, 5 one or more failed, 130 stopped by a second interrupt, 1 log not writable.
int RunStation(DeviceServices& os, const WaiterFactory& makeWaiter, Console& console,
               const StationOptions& options, StationControl& control);

inline constexpr int kExitInterrupted = 130;

}  // namespace padwright::cli
