// The entry that every window program shares: it reads the command line as the window policy
// says (--help, --version, the demo's --scenario; anything else is a usage error), checks for a
// display before Qt would abort on the lack of one, creates the application object, runs the
// program's window and shows an exception that reaches it in a message box.
#pragma once

#include <QApplication>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/WindowPolicy.h"

namespace padwright {

struct WindowProgram {
  std::string_view name;
  // The demo's scenarios with what each does; empty for the programs on real devices, which take
  // no --scenario.
  std::vector<std::pair<std::string, std::string>> scenarios{};
  // Checks the scenario asked for: why it is wrong, or empty when it is right.
  std::function<std::string(std::string_view)> checkScenario{};
};

// What the command line asks for: the exit code when it is answered here (--help and --version
// on `out`: 0; a usage error on `err`, with the usage line: kUsageExitCode), nothing when the
// window is to run. Needs no display.
std::optional<int> AnswerCommandLine(const WindowProgram& program,
                                     const std::vector<std::string>& arguments,
                                     WindowProgramOptions& options, std::ostream& out,
                                     std::ostream& err);

// Whether a window can be shown: DISPLAY, WAYLAND_DISPLAY or an explicit QT_QPA_PLATFORM is set
// (and not empty). Otherwise tells `err` why the program cannot start.
bool HaveDisplay(std::string_view program, std::ostream& err);

// Runs `body` (which shows the window and returns app.exec()) with the options read, and returns
// its exit code; kUsageExitCode after a wrong command line, 1 without a display or after an
// exception.
int RunWindowProgram(int argc, char** argv, const WindowProgram& program,
                     const std::function<int(QApplication&, const WindowProgramOptions&)>& body);

}  // namespace padwright
