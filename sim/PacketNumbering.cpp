/*
 * Follows the host's packet counter from the loader's side, using one expected number that
 * requests set and taken replies advance. OnRequest must see the requests and OnReplyTaken the
 * replies in the order they happen.
 */
#include "sim/PacketNumbering.h"

#include "isp/IspPacket.h"

namespace padwright::sim {

std::optional<NumberingViolation> PacketNumbering::OnRequest(std::uint32_t index,
                                                             const Report& request) {
  const auto payload = Payload(request);
  const std::uint32_t command = GetLe32(payload, kOffCommand);
  const std::uint32_t number = GetLe32(payload, kOffPacketNumber);
  const bool sync = command == kCmdSyncPacketNumber;

  std::optional<NumberingViolation> violation;
  auto breach = [&](std::string what) {
    violation =
        NumberingViolation{index, command, number, expected_.value_or(number), std::move(what)};
  };
  // Request 5 makes 6 expected; taking its reply, numbered 6, makes it 7, which the next request
  // must carry.
  if (expected_ && number != *expected_ && !(sync && number == 1)) {
    breach("carries packet number " + std::to_string(number) + " where the numbering calls for " +
           std::to_string(*expected_) + (sync ? " (or 1, to start afresh)" : ""));
  } else if (sync && GetLe32(payload, kOffData) != number) {
    breach("announces packet number " + std::to_string(GetLe32(payload, kOffData)) +
           " but travels as " + std::to_string(number));
  }
  expected_ = number + 1;
  return violation;
}

void PacketNumbering::OnReplyTaken(const Report& reply, std::size_t length) {
  if (!expected_) return;
  // A short report counts whatever number it holds.
  if (length < kReportSize || GetLe32(Payload(reply), kOffPacketNumber) == *expected_) {
    ++*expected_;
  }
}

}  // namespace padwright::sim
