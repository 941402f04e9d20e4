#include "cli/FirmwareFile.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/Reporting.h"
#include "firmware/FirmwareImage.h"
#include "isp/IspPacket.h"

namespace padwright::cli {

FirmwareFile::FirmwareFile(const FirmwareFileOptions& options, std::string text,
                           std::uint32_t start, std::uint32_t size, std::uint16_t sum16)
    : path_(options.path),
      text_(std::move(text)),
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
  if (options.enciphered && !options.checksum) {
    result.reason =
        "an enciphered image needs --checksum: the loader sums the deciphered bytes, which "
        "cannot be computed here";
    return result;
  }
  std::ifstream file(options.path, std::ios::binary);
  if (!file) {
    result.reason = "cannot be read: " + ErrnoText(errno);
    return result;
  }
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) {
    result.reason = "cannot be read";
    return result;
  }
  FirmwareImage image;
  const HexLoadResult loaded = image.Load(SplitLines(text));
  if (!loaded) {
    result.line = loaded.line;
    result.reason = loaded.reason;
    return result;
  }
  const std::uint64_t end = std::uint64_t{image.startAddress()} + image.size();
  if (end > kApromSize) {
    result.reason = "the image ends at " + Hex32(static_cast<std::uint32_t>(end)) +
                    ", beyond the pad's " + std::to_string(kApromSize) + "-byte (" +
                    Hex32(kApromSize) + ") application flash";
    return result;
  }
  if (image.size() == 0) {
    result.reason = "the image holds no data";
    return result;
  }
  result.file = std::make_unique<FirmwareFile>(options, std::move(text), image.startAddress(),
                                               image.size(), Sum16(image.bytes()));
  return result;
}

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
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace padwright::cli
