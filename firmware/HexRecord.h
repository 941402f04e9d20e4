// One Intel HEX record line, parsed and checked. Usable at compile time, so a build can check an
// embedded image before it ships.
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

// Sum16 of the data bytes of a whole HEX text up to its end-of-file record, or -1 when the text
// has a bad record or no end-of-file record: by the rules of ParseHexRecord (a line as a text box
// holds it, the form, the length, two data bytes in an address record, the checksum of the records
// that are acted on), in one pass over the characters, since the build runs it on every embedded
// image and a compiler evaluates ParseHexRecord's several passes many times slower.
constexpr std::int32_t HexTextDataSum16(std::string_view text) {
  std::uint32_t sum = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    const std::size_t next = end < text.size() ? end + 1 : end;
    while (end > at && (text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t')) {
      --end;
    }
    const std::size_t size = end - at;
    if (size < 11 || text[at] != ':' || size % 2 == 0) return -1;
    std::uint32_t running = 0;
    std::uint32_t data = 0;
    std::size_t count = 0;
    std::uint32_t type = 0;
    for (std::size_t i = at + 1, index = 0; i < end; i += 2, ++index) {
      const int hi = HexDigitValue(text[i]);
      const int lo = HexDigitValue(text[i + 1]);
      if (hi < 0 || lo < 0) return -1;
      const auto value = static_cast<std::uint32_t>(hi * 16 + lo);
      running += value;
      if (index == 0) {
        count = value;
        if (size != 11 + 2 * count) return -1;
      } else if (index == 3) {
        type = value;
      } else if (index >= 4 && index < 4 + count) {
        data += value;
      }
    }
    const bool addressRecord = type == 2 || type == 4;
    if (addressRecord && count != 2) return -1;
    if (IsActedOn(static_cast<std::uint8_t>(type)) && (running & 0xFF) != 0) return -1;
    if (type == 1) return static_cast<std::int32_t>(sum & 0xFFFF);
    if (type == 0) sum += data;
    at = next;
  }
  return -1;
}

}  // namespace padwright
