/*
 * Writes zero-padded upper-case hexadecimal, so 0x2A becomes 0x002A or 0x0000002A, and looks up
 * the system's words for an errno value.
 */
#include "cli/Numbers.h"

#include <cstdio>
#include <cstring>

namespace padwright::cli {

std::string Hex16(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

std::string Hex32(std::uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

}  // namespace padwright::cli
