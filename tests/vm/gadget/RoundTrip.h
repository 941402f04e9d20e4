// A report's round trip through the kernel's USB and HID stack: the gadget echoes every report
// the host writes, the host times each write until its echo is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/vm/gadget/ConfigfsGadget.h"

namespace padwright::vmtest {

// Binds the gadget and echoes until `limit` passes or `stopFd` polls readable; returns how many
// reports it echoed.
std::uint32_t EchoReports(ConfigfsGadget gadget, const std::string& hidgNode,
                          std::chrono::seconds limit, int stopFd);

struct RoundTrips {
  std::uint32_t count = 0;
  double meanMs = 0;
  double p99Ms = 0;
};

// Writes `count` reports to the host's node, each after the echo of the one before.
RoundTrips PingNode(const std::string& hidrawNode, std::uint32_t count);

}  // namespace padwright::vmtest
