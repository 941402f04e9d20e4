// The Sum16 of a HEX text's data worked out record by record with ParseHexRecord: what the
// build-time check (HexTextDataSum16, one pass over the characters) must agree with.
#pragma once

#include <cstdint>
#include <string_view>

#include "firmware/HexRecord.h"

namespace padwright::testsupport {

inline std::int32_t RecordSum16(std::string_view text) {
  std::uint32_t sum = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const HexRecord r = ParseHexRecord(line);
    if (!r.ok()) return -1;
    if (IsActedOn(r.type) && r.checksum != r.computed) return -1;
    if (r.type == 1) return static_cast<std::int32_t>(sum & 0xFFFF);
    if (r.type == 0) {
      for (std::size_t i = 0; i < r.count; ++i) sum += r.Byte(i);
    }
  }
  return -1;
}

}  // namespace padwright::testsupport
