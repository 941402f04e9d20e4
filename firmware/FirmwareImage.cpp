#include "firmware/FirmwareImage.h"

#include <algorithm>
#include <cstdio>

#include "firmware/HexRecord.h"

namespace padwright {

namespace {

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

HexLoadResult Fail(std::size_t line, std::string reason) {
  return HexLoadResult{false, line, std::move(reason)};
}

// Checks one line read by either pass; returns an empty string when it is acceptable.
std::string Problem(const HexRecord& r) {
  switch (r.error) {
    case HexLineError::None:
      break;
    case HexLineError::MissingColon:
      return "the line does not start a record with ':'";
    case HexLineError::NonHexCharacter:
      return "the record has a character that is not a hexadecimal digit";
    case HexLineError::TooShort:
      return "the record is shorter than its byte count requires";
    case HexLineError::LengthMismatch:
      return "the record is longer than its byte count says";
    case HexLineError::BadAddressRecord:
      return "an extended address record must carry exactly two bytes";
    case HexLineError::BadChecksum:
      break;
  }
  if (IsActedOn(r.type) && r.checksum != r.computed) {
    return "checksum mismatch: the record says " + Hex2(r.checksum) + ", its bytes give " +
           Hex2(r.computed);
  }
  return {};
}

struct Base {
  std::uint32_t value = 0;
  void Apply(const HexRecord& r) {
    if (r.type == static_cast<std::uint8_t>(HexRecordType::ExtendedSegmentAddress)) {
      value = std::uint32_t{r.AddressValue()} * 16;
    } else if (r.type == static_cast<std::uint8_t>(HexRecordType::ExtendedLinearAddress)) {
      value = std::uint32_t{r.AddressValue()} * 65536;
    }
  }
};

}  // namespace

FirmwareImage::FirmwareImage() : buffer_(new std::uint8_t[kImageBufferSize]()) {}

HexLoadResult FirmwareImage::Load(std::span<const std::string> lines) {
  // Until the load has succeeded there is no image to send.
  size_ = 0;

  // First pass: the address range, and every record's form and checksum.
  Base base;
  bool any = false;
  bool endSeen = false;
  std::uint64_t lowest = 0;
  std::uint64_t highestEnd = 0;
  std::size_t overflowLine = 0;  // the first record that made the span larger than the buffer
  for (std::size_t i = 0; i < lines.size() && !endSeen; ++i) {
    const HexRecord r = ParseHexRecord(lines[i]);
    if (std::string problem = Problem(r); !problem.empty()) return Fail(i + 1, std::move(problem));
    switch (static_cast<HexRecordType>(r.type)) {
      case HexRecordType::Data: {
        const std::uint64_t address = std::uint64_t{r.address} + base.value;
        if (!any || address < lowest) lowest = address;
        highestEnd = std::max(highestEnd, address + r.count);
        any = true;
        if (overflowLine == 0 && highestEnd - lowest > kImageBufferSize) overflowLine = i + 1;
        break;
      }
      case HexRecordType::EndOfFile:
        endSeen = true;
        break;
      case HexRecordType::ExtendedSegmentAddress:
      case HexRecordType::ExtendedLinearAddress:
        base.Apply(r);
        break;
      default:
        break;
    }
  }
  startAddress_ = any ? static_cast<std::uint32_t>(lowest) : 0;
  const std::uint64_t size = any ? highestEnd - lowest : 0;
  if (!endSeen) return Fail(0, "the text has no end-of-file record");
  if (size > kImageBufferSize) {
    return Fail(overflowLine, "this record makes the image span more than 512 KiB");
  }

  // Second pass: fill the zeroed buffer. It reads the same lines the first pass measured, but
  // every record is checked against the buffer again before it is written: the passes agreeing on
  // the base in force is what keeps the writes inside, and a slip there must fail the load rather
  // than write past the buffer.
  std::fill_n(buffer_.get(), kImageBufferSize, std::uint8_t{0});
  base = Base{};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const HexRecord r = ParseHexRecord(lines[i]);
    switch (static_cast<HexRecordType>(r.type)) {
      case HexRecordType::Data: {
        const std::uint64_t address = std::uint64_t{r.address} + base.value;
        const std::uint64_t offset = address - startAddress_;
        if (address < startAddress_ || offset + r.count > kImageBufferSize) {
          return Fail(i + 1, "the record lies outside the 512 KiB the image may span");
        }
        for (std::size_t k = 0; k < r.count; ++k) buffer_[offset + k] = r.Byte(k);
        break;
      }
      case HexRecordType::EndOfFile:
        size_ = static_cast<std::uint32_t>(size);
        return HexLoadResult{true, 0, {}};
      case HexRecordType::ExtendedSegmentAddress:
      case HexRecordType::ExtendedLinearAddress:
        base.Apply(r);
        break;
      default:
        break;
    }
  }
  return Fail(0, "the text has no end-of-file record");
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace padwright
