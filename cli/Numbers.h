// How the command line writes numbers and the system's error words: what the image-file checks
// need without the rest of the reporting, so that the build's own image check shares them.
#pragma once

#include <cstdint>
#include <string>

namespace padwright::cli {

std::string Hex16(std::uint16_t v);  // "0x838B"
std::string Hex32(std::uint32_t v);  // "0x00011000"

// The operating system's words for an errno value ("No such file or directory").
std::string ErrnoText(int error);

}  // namespace padwright::cli
