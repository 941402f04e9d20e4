#include "cli/FirmwareFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#include "cli/Numbers.h"
#include "firmware/FirmwareImage.h"
#include "firmware/HexRecord.h"
#include "isp/IspPacket.h"

namespace padwright::cli {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Hex8(std::uint8_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

// The shift by 20 turns bytes into MiB: 16777216 becomes 16.
std::string TooLarge() {
  return "is larger than " + std::to_string(kMaxImageFileBytes >> 20) +
         " MiB, far more than the HEX text of any image for the pad's " +
         std::to_string(kApromSize) + "-byte application flash: is it the right file?";
}

bool Blank(std::string_view line) {
  return TrimLineEnd(line).find_first_not_of(" \t") == std::string_view::npos;
}

// The extended address in force after `r`, as the engine's loader keeps it.
void FollowBase(const HexRecord& r, std::uint32_t& base) {
  // Each extended address replaces the base instead of adding to it, and other records leave it
  // alone. A segment value of 0x1000 and a linear value of 0x0001 both give 0x10000. Widening to
  // 32 unsigned bits first keeps 0xFFFF * 65536 from overflowing a signed int.
  if (r.type == static_cast<std::uint8_t>(HexRecordType::ExtendedSegmentAddress)) {
    base = std::uint32_t{r.AddressValue()} * 16;
  } else if (r.type == static_cast<std::uint8_t>(HexRecordType::ExtendedLinearAddress)) {
    base = std::uint32_t{r.AddressValue()} * 65536;
  }
}

}  // namespace

// Appends to `text`, so the caller passes an empty string. After a read error it may hold part of
// the file; a file that is too large leaves it empty.
std::string ReadImageFile(const std::string& path, std::string& text) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot be read: " + ErrnoText(errno);
  int error = 0;
  bool tooLarge = false;
  struct stat info {};
  // A failed fstat is not an error here, because the read loop finds out for itself. Pipes and
  // devices give no usable size, which is why the loop needs its own limit.
  if (::fstat(fd, &info) == 0) {
    if (S_ISDIR(info.st_mode)) error = EISDIR;
    // A plain file says its size before a byte of it is read.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kMaxImageFileBytes)
      tooLarge = true;
  }
  std::vector<char> buffer(65536);
  while (error == 0 && !tooLarge) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A read broken off by a signal is tried again. Any other error is kept at once, since the
      // later close may change errno, and ends the loop through its condition.
      if (errno != EINTR) error = errno;
      continue;
    }
    // Tested before appending, so the text never grows past the limit; exactly 16777216 bytes
    // still pass.
    if (text.size() + static_cast<std::size_t>(n) > kMaxImageFileBytes) {
      tooLarge = true;
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (!standardInput) ::close(fd);
  if (error != 0) return "cannot be read: " + ErrnoText(error);
  if (tooLarge) {
    text.clear();
    return TooLarge();
  }
  return {};
}

std::string HexConflict::Describe() const {
  return "line " + std::to_string(line) + " gives " + Hex8(byte) + " for address " +
         Hex32(address) + ", where line " + std::to_string(earlierLine) + " gave " +
         Hex8(earlierByte);
}

HexFileReport ExamineHexFile(std::string_view text) {
  HexFileReport report;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<std::string> fileLines = SplitLines(text);
  report.fileLines = fileLines.size();

  // The records up to the end-of-file record, each with its line in the file.
  std::vector<std::string> records;
  std::vector<std::size_t> lineOf;
  std::size_t i = 0;
  for (; i < fileLines.size(); ++i) {
    if (Blank(fileLines[i])) continue;
    const HexRecord r = ParseHexRecord(fileLines[i]);
    // A malformed record does not end the list. It is kept, so that the load meets it and gives
    // the reason.
    const bool end = r.ok() && r.type == static_cast<std::uint8_t>(HexRecordType::EndOfFile);
    records.push_back(std::move(fileLines[i]));
    lineOf.push_back(i + 1);
    if (end) break;
  }
  // After the break `i` is still at the end-of-file record, and the increment steps past it.
  // Without such a record `i` is already past the last line and the loop does not run.
  for (++i; i < fileLines.size(); ++i) {
    if (!Blank(fileLines[i])) {
      report.dataAfterEnd = i + 1;
      break;
    }
  }

  FirmwareImage image;
  const HexLoadResult loaded = image.Load(records);
  if (!loaded) {
    // The loader counts records, so its line is mapped back to the file's.
    report.line = loaded.line > 0 && loaded.line <= lineOf.size() ? lineOf[loaded.line - 1] : 0;
    report.reason = loaded.reason;
    return report;
  }
  report.ok = true;
  report.start = image.startAddress();
  report.size = image.size();
  report.sum16 = Sum16(image.bytes());
  for (const std::string& record : records) {
    report.records += record;
    report.records += '\n';
  }

  // Who gave each byte of the image: the line of its first record (0: none) and that byte.
  std::vector<std::uint32_t> giver(report.size, 0);
  // Means something only where `giver` is not 0; file lines count from 1, which leaves 0 free as
  // the mark.
  std::vector<std::uint8_t> given(report.size, 0);
  std::uint32_t base = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const HexRecord r = ParseHexRecord(records[k]);
    FollowBase(r, base);
    if (r.type != static_cast<std::uint8_t>(HexRecordType::Data)) continue;
    // The load succeeded, so every data record lies inside the image.
    const std::uint32_t offset = r.address + base - report.start;
    for (std::size_t b = 0; b < r.count; ++b) {
      const std::size_t at = offset + b;
      const std::uint8_t byte = r.Byte(b);
      if (giver[at] == 0) {
        giver[at] = static_cast<std::uint32_t>(lineOf[k]);
        given[at] = byte;
      } else if (given[at] != byte && !report.conflict) {
        report.conflict = HexConflict{static_cast<std::uint32_t>(report.start + at), lineOf[k],
                                      byte, giver[at], given[at]};
      }
    }
  }
  for (std::uint32_t at = 0; at < report.size; ++at) {
    if (giver[at] == 0) {
      ++report.gapBytes;
      continue;
    }
    const std::uint32_t address = report.start + at;
    // The stored end is exclusive, so equality means the byte adjoins the range. Bytes 0x00-0x1F
    // and 0x30-0x3F give [0x00, 0x20) and [0x30, 0x40), with 16 gap bytes between.
    if (!report.ranges.empty() && report.ranges.back().second == address) {
      report.ranges.back().second = address + 1;
    } else {
      report.ranges.emplace_back(address, address + 1);
    }
  }
  return report;
}

// `text_` is declared before `profile_` and so is initialized first; the profile's view needs it
// in place. A checksum from the options wins over the image's own sum.
FirmwareFile::FirmwareFile(const FirmwareFileOptions& options, std::string records,
                           std::uint32_t start, std::uint32_t size, std::uint16_t sum16)
    : path_(options.path),
      text_(std::move(records)),
      start_(start),
      size_(size),
      sum16_(sum16),
      checksumFromImage_(!options.checksum),
      profile_{"file", "", text_, options.checksum.value_or(sum16), options.enciphered} {}

std::string FirmwareFileResult::Describe(const std::string& path) const {
  return path + (line > 0 ? ":" + std::to_string(line) : "") + ": " + reason;
}

FirmwareFileResult LoadFirmwareFile(const FirmwareFileOptions& options) {
  FirmwareFileResult result;
  // Needs only the options, so it is settled before the file is opened.
  if (options.enciphered && !options.checksum) {
    result.reason =
        "an enciphered image needs --checksum: the loader sums the deciphered bytes, which "
        "cannot be computed here";
    return result;
  }
  std::string text;
  if (std::string problem = ReadImageFile(options.path, text); !problem.empty()) {
    result.reason = std::move(problem);
    return result;
  }
  HexFileReport report = ExamineHexFile(text);
  if (!report.ok) {
    result.line = report.line;
    result.reason = report.reason;
    return result;
  }
  if (report.conflict) {
    result.line = report.conflict->line;
    result.reason = "two records give one address different bytes: " + report.conflict->Describe() +
                    "; which of them the pad is to hold is not clear, so nothing is written";
    return result;
  }
  if (report.size == 0) {
    result.reason = "the image holds no data";
    return result;
  }
  // Added in 64 bits: 0xFFFFFFF0 + 0x10 would wrap to 0 in 32 bits and pass the test. The end is
  // exclusive, so an image that fills the flash exactly is accepted.
  const std::uint64_t end = std::uint64_t{report.start} + report.size;
  if (end > kApromSize) {
    result.reason = "the image ends at " + Hex32(static_cast<std::uint32_t>(end)) +
                    ", beyond the pad's " + std::to_string(kApromSize) + "-byte (" +
                    Hex32(kApromSize) + ") application flash";
    return result;
  }
  if (report.start != 0) {
    result.reason = "the image starts at " + Hex32(report.start) +
                    ", not at 0 where the pad's application flash and its firmware start; is "
                    "the file's address offset right?";
    return result;
  }
  if (report.dataAfterEnd > 0) {
    result.warnings.push_back(options.path + ":" + std::to_string(report.dataAfterEnd) +
                              ": data after the end-of-file record is not read");
  }
  // The object is built on the heap, so handing the result on moves only the pointer and the
  // profile's view stays valid.
  result.file = std::make_unique<FirmwareFile>(options, std::move(report.records), report.start,
                                               report.size, report.sum16);
  return result;
}

// The whole text must be digits of the chosen base: "0x1A2B" and "6699" give the same value, while
// "1A2B" is refused because decimal parsing stops at the A.
std::optional<std::uint16_t> ParseChecksum(const std::string& text) {
  std::string_view digits = text;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars reports a number too large for `value` as an error; 65536 fits there but not in 16
  // bits, hence the last test.
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace padwright::cli
