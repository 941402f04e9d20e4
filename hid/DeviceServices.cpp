/*
 * Strips at most one device prefix from each path, then compares the rest character by character
 * with ASCII case folded.
 */
#include "hid/DeviceServices.h"

#include <algorithm>

namespace padwright {

namespace {

std::string_view WithoutDevicePrefix(std::string_view path) {
  for (std::string_view prefix : {std::string_view("\\\\?\\"), std::string_view("\\\\.\\")}) {
    if (path.starts_with(prefix)) return path.substr(prefix.size());
  }
  return path;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameInterfacePath(std::string_view a, std::string_view b) {
  a = WithoutDevicePrefix(a);
  b = WithoutDevicePrefix(b);
  // Tested after stripping, so a path that is nothing but a prefix matches nothing, not even
  // itself.
  if (a.empty() || b.empty()) return false;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

}  // namespace padwright
