// The entry that every window program shares: it reads the command line (app/WindowCommandLine.h:
// --help, --version, --lang, the demo's --scenario; anything else is a usage error) in the
// language of the environment, checks for a display before Qt would abort on the lack of one,
// creates the application object, runs the program's window and shows an exception that reaches
// it in a message box.
#pragma once

#include <QApplication>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/WindowCommandLine.h"

namespace padwright {

// What the command line asks for: the exit code when it is answered here (--help and --version
// on `out`: 0; a usage error on `err`: kUsageExitCode), nothing when the window is to run.
// `options` gets what was read. Needs no display.
std::optional<int> AnswerCommandLine(const WindowProgram& program,
                                     const std::vector<std::string>& arguments,
                                     const text::Language& system, WindowProgramOptions& options,
                                     std::ostream& out, std::ostream& err);

// Whether a window can be shown: DISPLAY, WAYLAND_DISPLAY or an explicit QT_QPA_PLATFORM is set
// (and not empty). Otherwise tells `err` why the program cannot start.
bool HaveDisplay(const WindowProgram& program, const text::Language& say, std::ostream& err);

// Runs `body` (which shows the window in options.language and returns app.exec()) with the
// options read, and returns its exit code; kUsageExitCode after a wrong command line, 1 without a
// display or after an exception. The language is the environment's (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG) unless --lang overrides it.
int RunWindowProgram(int argc, char** argv, const WindowProgram& program,
                     const std::function<int(QApplication&, const WindowProgramOptions&)>& body);

}  // namespace padwright
