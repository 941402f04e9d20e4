// The packet numbering as the loader can hold a host to it.
//
// The host numbers its requests from a counter that a request advances by one, and that a reply it
// takes advances once more when the reply is a short report or carries the number the counter
// expects (whatever its checksum echo); replies with another number are passed over, and a reply
// that never comes or comes too late advances nothing. The loader sees every request and, on the
// simulated bus, every report the host takes off it, so it can follow the host's counter and tell
// which number each request must carry. A SyncPacketNumber may also start the numbering afresh at
// 1, and it must announce in its data the number it travels with. The first request a loader
// receives fixes the numbering.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "hid/DeviceServices.h"

namespace padwright::sim {

struct NumberingViolation {
  std::uint32_t request = 0;  // index k of the request, counted as for faults
  std::uint32_t command = 0;
  std::uint32_t carried = 0;   // the packet number the request carried
  std::uint32_t expected = 0;  // the number the host's counter called for
  std::string what;
};

class PacketNumbering {
 public:
  // A request report (65 bytes, report ID first) reaches the loader. Returns what is wrong with
  // its numbering, or nothing. Either way the numbering goes on from the number it carried, so
  // one slip is reported once.
  std::optional<NumberingViolation> OnRequest(std::uint32_t index, const Report& request);

  // The host has taken a report of `length` bytes off the bus.
  void OnReplyTaken(const Report& reply, std::size_t length);

  // The number the next request must carry; nothing before the first request.
  std::optional<std::uint32_t> expected() const { return expected_; }

 private:
  std::optional<std::uint32_t> expected_;
};

}  // namespace padwright::sim
