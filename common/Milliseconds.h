// The unit every time-out, interval and pause in the program is given in.
#pragma once

#include <cstdint>

namespace padwright {

using Milliseconds = std::uint32_t;

}  // namespace padwright
