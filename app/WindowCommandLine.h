// The command line of every window program, written once: --help, --version, --lang=LL, the
// demo's --scenario, and the usage error for anything else, in the person's language. A toolkit
// front reads its arguments and its system's language, and writes the answer where its system
// shows it (a terminal, a console, a message box).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/HostSystem.h"
#include "text/Language.h"

namespace padwright {

// What a window program tells of itself on its command line.
struct WindowProgram {
  std::string_view name;  // in the usage line: "padwright-second", "Padwright.exe"
  std::string product{};  // in the version line; the name when empty
  std::string_view version{};
  // The demo's scenarios with what each does; empty for the programs on real devices, which take
  // no --scenario.
  std::vector<std::pair<std::string, std::string>> scenarios{};
  HostSystem host = CompiledHostSystem();
};

struct WindowProgramOptions {
  enum class Action { Run, Help, Version, UsageError } action = Action::Run;
  std::optional<std::string> scenario;  // --scenario NAME (the demo only)
  // The language the program speaks: --lang=LL, else the system's.
  text::Language language;
  std::string error;  // UsageError: what was wrong, in `language`
};

// Reads a window program's arguments (without the program's own name): --help (-h, /?),
// --version (-V), --lang=LL (a language there is a catalogue for) and, where the program has
// scenarios, --scenario NAME or --scenario=NAME naming one of them. Any other argument is a usage
// error. `system` is the language the system asks for, used unless --lang overrides it.
WindowProgramOptions ParseWindowProgramOptions(const WindowProgram& program,
                                               const std::vector<std::string>& arguments,
                                               const text::Language& system);

// What the program answers without opening its window.
struct CommandLineAnswer {
  int exitCode = 0;
  bool error = false;  // standard error (a usage error), else standard output
  std::string text;    // lines ending with '\n'
};

// The answer to --help, --version or a usage error (what was wrong, the usage line, and where
// the rest is); nothing when the window is to open.
std::optional<CommandLineAnswer> AnswerWindowCommandLine(const WindowProgram& program,
                                                         const WindowProgramOptions& options);

// The --help text: usage, what the program does, the options, each line within 79 columns where
// its words allow. Lines end with '\n'. The command-line updater is pointed to where it ships
// (not on Windows).
std::string WindowProgramHelp(const WindowProgram& program, const text::Language& say);

// Exit code of a window program given a wrong command line.
inline constexpr int kUsageExitCode = 2;

}  // namespace padwright
