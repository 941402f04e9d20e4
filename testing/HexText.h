// Intel HEX text for images made up by the tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace padwright::testsupport {

// Bytes as hexadecimal text, two digits each ("00a5ff"; capitals with `upper`).
inline std::string HexDigits(std::span<const std::uint8_t> bytes, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

namespace detail {
inline void AppendRecord(std::string& text, std::vector<std::uint8_t> record) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : record) sum = static_cast<std::uint8_t>(sum + b);
  record.push_back(static_cast<std::uint8_t>(0 - sum));
  text += ':' + HexDigits(record, true) + '\n';
}
}  // namespace detail

// The image at address 0 as data records of 16 bytes, with an extended linear address record at
// every 64 KiB boundary past the first, then the end-of-file record.
inline std::string HexTextOf(std::span<const std::uint8_t> image) {
  std::string text;
  for (std::size_t off = 0; off < image.size(); off += 16) {
    if (off != 0 && off % 0x10000 == 0) {
      detail::AppendRecord(text, {2, 0, 0, 4, static_cast<std::uint8_t>(off >> 24),
                                  static_cast<std::uint8_t>(off >> 16)});
    }
    const std::size_t n = std::min<std::size_t>(16, image.size() - off);
    std::vector<std::uint8_t> record = {static_cast<std::uint8_t>(n),
                                        static_cast<std::uint8_t>(off >> 8),
                                        static_cast<std::uint8_t>(off), 0};
    record.insert(record.end(), image.begin() + static_cast<std::ptrdiff_t>(off),
                  image.begin() + static_cast<std::ptrdiff_t>(off + n));
    detail::AppendRecord(text, std::move(record));
  }
  return text + ":00000001FF\n";
}

// An image of `size` bytes, byte k = first + k * step (mod 256).
inline std::vector<std::uint8_t> RampImage(std::size_t size, std::uint8_t first,
                                           std::uint8_t step) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t k = 0; k < size; ++k) {
    image[k] = static_cast<std::uint8_t>(first + k * step);
  }
  return image;
}

}  // namespace padwright::testsupport
