// The entry that every window program shares: it answers --help and --version, checks for a display
// before Qt would abort on the lack of one, creates the application object, runs the program's
// window and shows an exception that reaches it in a message box.
#pragma once

#include <QApplication>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

namespace padwright {

// What a program says about options of its own in --help: `usage` goes into the usage line
// before "[--help | --version]" (e.g. "[--scenario NAME] "), `details` after the common text.
struct ProgramOptionsHelp {
  std::string_view usage;
  std::string_view details;
};

// Answers --help (-h) and --version on `out`: the exit code when one of them is among the
// arguments, nothing otherwise. Needs no display.
std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view program,
                                    std::ostream& out, const ProgramOptionsHelp& own = {});

// Whether a window can be shown: DISPLAY, WAYLAND_DISPLAY or an explicit QT_QPA_PLATFORM is set
// (and not empty). Otherwise tells `err` why the program cannot start.
bool HaveDisplay(std::string_view program, std::ostream& err);

// Runs `body` (which shows the window and returns app.exec()) and returns its exit code; 1
// without a display or after an exception.
int RunWindowProgram(int argc, char** argv, std::string_view program,
                     const std::function<int(QApplication&)>& body);

}  // namespace padwright
