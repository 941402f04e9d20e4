// The value of a hexadecimal digit, for every reader of hex text (firmware records, traces).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace padwright {

namespace detail {
// The value of each character as a hexadecimal digit, -1 for the rest: a table, since the digits
// of firmware bytes come in no order a branch could predict.
constexpr std::array<std::int8_t, 256> kHexDigitValues = [] {
  std::array<std::int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] =
        static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                        : -1);
  }
  return table;
}();
}  // namespace detail

constexpr int HexDigitValue(char c) {
  return detail::kHexDigitValues[static_cast<unsigned char>(c)];
}

}  // namespace padwright
