// The firmware image in memory and the Intel HEX loader that fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace padwright {

inline constexpr std::uint32_t kImageBufferSize = 0x80000;  // 512 KiB

struct HexLoadResult {
  bool ok = false;
  std::size_t line = 0;  // 1-based line of the first problem, 0 when the text as a whole failed
  std::string reason;    // empty on success
  explicit operator bool() const { return ok; }
};

class FirmwareImage {
 public:
  FirmwareImage();

  // Loads Intel HEX text, one record per line.
  HexLoadResult Load(std::span<const std::string> lines);

  std::uint32_t startAddress() const { return startAddress_; }
  std::uint32_t size() const { return size_; }
  // The bytes of the image: buffer[k] is the byte at startAddress + k.
  std::span<const std::uint8_t> bytes() const { return {buffer_.get(), size_}; }
  std::span<const std::uint8_t> buffer() const { return {buffer_.get(), kImageBufferSize}; }

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint32_t startAddress_ = 0;
  std::uint32_t size_ = 0;
};

// Splits a text into lines the way a text box holds them (LF or CRLF; no trailing empty line).
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace padwright
