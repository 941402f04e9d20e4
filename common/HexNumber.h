// How a number is written in hexadecimal wherever a person reads it (checksums, addresses):
// "0x" and upper-case digits, padded to the width of its type.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace padwright {

inline std::string Hex16(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

inline std::string Hex32(std::uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

}  // namespace padwright
