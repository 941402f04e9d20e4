// How many terminal columns a text takes, for lining up columns of translated labels: East Asian
// wide and full-width characters take two, combining marks none, everything else one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace padwright::text {

std::size_t DisplayWidth(std::string_view utf8);

// The text followed by spaces up to `columns` (nothing added to a wider text).
std::string PadToWidth(std::string_view utf8, std::size_t columns);

}  // namespace padwright::text
