// What the Windows programs share around the window: COM and the common controls for the
// program's lifetime, the command line's answers on the terminal, the error box, and the
// wizard's events on the window's message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/FormEvents.h"
#include "app/WindowCommandLine.h"
#include "app/win32/Win32FormWindow.h"
#include "text/Language.h"

namespace padwright::win32 {

// The name the programs give themselves in their usage and version lines.
inline constexpr std::string_view kProgramName = "Padwright.exe";

// Runs `program` with COM (the pictures are decoded with WIC) and the common controls set up and
// returns its exit code; an exception it lets out is shown in a message box (UnexpectedErrorText,
// in `language`) and the exit code is 1.
int RunWindowProgram(const std::function<int()>& program, const text::Language& language = {});

// The program's arguments as the system splits its command line (CommandLineToArgvW), without
// the program's own name, in UTF-8.
std::vector<std::string> CommandLineArguments();
std::vector<std::string> SplitCommandLine(const wchar_t* commandLine);

// Answers the command line (app/WindowCommandLine.h) where it asks for no window: --help and
// --version on standard output (or the console of the terminal the program was started from, or
// a message box), and a command line it does not understand with the usage on standard error and
// kUsageExitCode. The exit code when the program has answered and should end; nothing when the
// window is to open. `options` gets what was read: the language is the Windows user's
// (FromWindowsUser) unless --lang overrides it.
std::optional<int> AnswerCommandLine(const WindowProgram& program,
                                     const std::vector<std::string>& arguments,
                                     WindowProgramOptions& options);

// Hands the window its events, shows it and runs its message loop until it has closed; returns
// the exit code.
int ShowAndRun(Win32FormWindow& window, FormEvents events, int showCommand);

}  // namespace padwright::win32
