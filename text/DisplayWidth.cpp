/*
 * Measures UTF-8 text in terminal columns by decoding it one code point at a time and classing
 * each by range, and pads text by that measure instead of its byte count.
 */
#include "text/DisplayWidth.h"

namespace padwright::text {

namespace {

bool Wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool Combining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload bits, 0x0F for three bytes: E4 B8 8D gives 0x4,
    // 0x138, then 0x4E0D, which is wide and adds 2.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    // A sequence cut short by the end of the text is decoded from the bytes present, with no read
    // past the view.
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    width += Combining(c) ? 0 : Wide(c) ? 2 : 1;
  }
  return width;
}

std::string PadToWidth(std::string_view utf8, std::size_t columns) {
  std::string out(utf8);
  const std::size_t width = DisplayWidth(utf8);
  // The test keeps the unsigned subtraction from wrapping round.
  if (width < columns) out.append(columns - width, ' ');
  return out;
}

}  // namespace padwright::text
