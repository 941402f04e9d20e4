// The station of a repair bench: every loader that arrives is updated at once, each by a worker
// thread with its own engine, and judged by the pad coming back; a table (or one line per event)
// shows the ports, a log keeps one JSON line per finished pad.
#pragma once

#include <cstddef>
#include <string>

#include "cli/Commands.h"
#include "cli/StationDevices.h"

namespace padwright::cli {

// The key the station keeps a device under: one row of the table, one worker at a time. It is
// the interface's USB port, so that the pad that comes back is found on the port its loader
// left; where the system tells no port, the interface's path.
std::string DeviceKeyOf(const HidInterface& device);

// How often the table on a terminal is drawn while updates run.
inline constexpr Milliseconds kStationRefreshMs = 250;

struct StationOptions {
  std::string edition = "second";
  const FirmwareFile* firmware = nullptr;  // an image from a file instead of the edition's
  std::string logPath;                     // empty: no log
  std::string csvPath;                     // empty: no CSV summary
  Milliseconds settleMs = kDefaultSettleMs;
  std::size_t count = 0;  // finish after this many pads (0: run until interrupted)
  std::string simulation;
  Milliseconds refreshMs = kStationRefreshMs;
};

// Runs until the console's interruption asks twice or once (see below), or until `count` pads
// are through. The first request lets the running updates finish and starts no new ones; the
// second stops them at the next chunk boundary without starting the firmware. Exit codes: 0
// every pad updated, 5 one or more failed, 130 stopped by a second request, 1 log not writable.
int RunStation(StationDevices& devices, Console& console, const StationOptions& options);

}  // namespace padwright::cli
