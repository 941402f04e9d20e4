// The loader's packet format: commands, Sum16 and the little-endian fields.
#pragma once

#include <cstdint>
#include <span>

#include "hid/DeviceServices.h"

namespace padwright {

enum IspCommand : std::uint32_t {
  kCmdContinue = 0x00,
  kCmdWriteAprom = 0xA0,
  kCmdReadConfig = 0xA2,
  kCmdSyncPacketNumber = 0xA4,
  kCmdGetVersion = 0xA6,
  kCmdSetApromSize = 0xAA,
  kCmdRunAprom = 0xAB,
  kCmdGetDeviceId = 0xB1,
  kCmdGetChecksum = 0xC8,
  kCmdResend = 0xFF,
};

// Commands whose reply the loader sends only after a flash operation: the link waits longer for
// them (the first packet of a write among them).
inline constexpr std::uint32_t kCmdSlowA3 = 0xA3;
inline constexpr std::uint32_t kCmdSlowC3 = 0xC3;
constexpr bool IsSlowCommand(std::uint32_t command) {
  return command == kCmdWriteAprom || command == kCmdSlowA3 || command == kCmdSlowC3;
}

// Offsets within the 64-byte payload.
inline constexpr std::size_t kOffCommand = 0;
inline constexpr std::size_t kOffPacketNumber = 4;
inline constexpr std::size_t kOffData = 8;
inline constexpr std::size_t kOffChecksumEcho = 0;
inline constexpr std::size_t kDataSize = 56;
inline constexpr std::size_t kFirstChunkSize = 48;

inline constexpr std::uint32_t kApromSize = 0x00011000;

// Loaders from this version on know the APROM's size themselves (no SetApromSize) and keep the
// checksum of what they programmed, sent in the replies to WriteAprom and Continue (no
// GetChecksum at the end).
inline constexpr std::uint8_t kFirstSelfChecksummingLoader = 35;

// 16-bit additive checksum of bytes.
constexpr std::uint16_t Sum16(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint16_t>(sum);
}

inline std::uint32_t GetLe32(std::span<const std::uint8_t> p, std::size_t off) {
  return std::uint32_t{p[off]} | std::uint32_t{p[off + 1]} << 8 | std::uint32_t{p[off + 2]} << 16 |
         std::uint32_t{p[off + 3]} << 24;
}
inline std::uint16_t GetLe16(std::span<const std::uint8_t> p, std::size_t off) {
  return static_cast<std::uint16_t>(p[off] | p[off + 1] << 8);
}
inline void PutLe32(std::span<std::uint8_t> p, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutLe16(std::span<std::uint8_t> p, std::size_t off, std::uint16_t v) {
  p[off] = static_cast<std::uint8_t>(v);
  p[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The 64-byte payload of a report (report byte 0 is the report ID).
inline std::span<std::uint8_t, kPayloadSize> Payload(Report& r) {
  return std::span<std::uint8_t, kPayloadSize>(r.data() + 1, kPayloadSize);
}
inline std::span<const std::uint8_t, kPayloadSize> Payload(const Report& r) {
  return std::span<const std::uint8_t, kPayloadSize>(r.data() + 1, kPayloadSize);
}

}  // namespace padwright
