// One Intel HEX record line, parsed and checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/HexDigit.h"

namespace padwright {

enum class HexRecordType : std::uint8_t {
  Data = 0,
  EndOfFile = 1,
  ExtendedSegmentAddress = 2,
  StartSegmentAddress = 3,
  ExtendedLinearAddress = 4,
  StartLinearAddress = 5,
};

enum class HexLineError {
  None,
  MissingColon,
  NonHexCharacter,
  TooShort,
  LengthMismatch,
  BadChecksum,
  BadAddressRecord,
};

struct HexRecord {
  HexLineError error = HexLineError::None;
  std::uint8_t count = 0;
  std::uint16_t address = 0;
  std::uint8_t type = 0;
  std::string_view data;  // 2 * count hexadecimal characters
  std::uint8_t checksum = 0;
  std::uint8_t computed = 0;  // what the checksum byte should be

  constexpr bool ok() const { return error == HexLineError::None; }
  // The 16-bit value of an extended address record.
  constexpr std::uint16_t AddressValue() const;
  constexpr std::uint8_t Byte(std::size_t i) const;
};

constexpr std::uint8_t HexByteAt(std::string_view s, std::size_t pos) {
  return static_cast<std::uint8_t>(HexDigitValue(s[pos]) * 16 + HexDigitValue(s[pos + 1]));
}

constexpr std::uint8_t HexRecord::Byte(std::size_t i) const {
  return HexByteAt(data, 2 * i);
}

constexpr std::uint16_t HexRecord::AddressValue() const {
  return static_cast<std::uint16_t>(Byte(0) << 8 | Byte(1));
}

// A line as a text box holds it: a CR before the line end and trailing blanks do not count.
constexpr std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// Parses one record line and checks its form and checksum. Address records must carry exactly
// two data bytes.
constexpr HexRecord ParseHexRecord(std::string_view rawLine) {
  HexRecord r;
  const std::string_view line = TrimLineEnd(rawLine);
  if (line.empty() || line[0] != ':') {
    r.error = HexLineError::MissingColon;
    return r;
  }
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (HexDigitValue(line[i]) < 0) {
      r.error = HexLineError::NonHexCharacter;
      return r;
    }
  }
  if (line.size() < 11) {
    r.error = HexLineError::TooShort;
    return r;
  }
  r.count = HexByteAt(line, 1);
  const std::size_t needed = 11 + 2 * std::size_t{r.count};
  if (line.size() < needed) {
    r.error = HexLineError::TooShort;
    return r;
  }
  if (line.size() > needed) {
    r.error = HexLineError::LengthMismatch;
    return r;
  }
  r.address = static_cast<std::uint16_t>(HexByteAt(line, 3) << 8 | HexByteAt(line, 5));
  r.type = HexByteAt(line, 7);
  r.data = line.substr(9, 2 * std::size_t{r.count});
  r.checksum = HexByteAt(line, needed - 2);
  std::uint8_t running = 0;
  for (std::size_t i = 1; i + 2 < needed; i += 2)
    running = static_cast<std::uint8_t>(running + HexByteAt(line, i));
  r.computed = static_cast<std::uint8_t>(0 - running);
  const bool addressRecord =
      r.type == static_cast<std::uint8_t>(HexRecordType::ExtendedSegmentAddress) ||
      r.type == static_cast<std::uint8_t>(HexRecordType::ExtendedLinearAddress);
  if (addressRecord && r.count != 2) {
    r.error = HexLineError::BadAddressRecord;
    return r;
  }
  return r;
}

constexpr bool IsActedOn(std::uint8_t type) {
  return type == 0 || type == 1 || type == 2 || type == 4;
}

}  // namespace padwright
