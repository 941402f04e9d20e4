// The options that make the Windows program answer on the terminal it was started from instead
// of opening its window: --help and --version.
#pragma once

#include <string>
#include <string_view>

namespace padwright::win32 {

enum class ConsoleRequest { None, Help, Version };

// Reads a command line as GetCommandLine returns it, the program's own name first (quoted or
// not). --help (or -h, /?) and --version (or -V) anywhere after it; the first one found counts.
ConsoleRequest ParseConsoleRequest(std::string_view commandLine);

// What the program prints for a request: usage or version, each ending with a line break.
std::string ConsoleText(ConsoleRequest request, std::string_view product, std::string_view version);

}  // namespace padwright::win32
