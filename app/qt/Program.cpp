/*
 * Carries a window program from its arguments to its exit code. RunWindowProgram first lets
 * AnswerCommandLine deal with help, version and usage errors, then checks for a display, and only
 * then creates the application object and calls the body. The order matters: the first two steps
 * work without a display, while the error box needs the application object.
 */
#include "app/qt/Program.h"

#include <QMessageBox>
#include <QString>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>

namespace padwright {

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ShowException(std::string_view program, const std::exception_ptr& error) {
  const std::string text = UnexpectedErrorText(error);
  // Written before the box opens, because the box blocks until it is dismissed.
  std::cerr << program << ": " << text << '\n';
  QMessageBox::critical(nullptr, ToQString(program), ToQString(text));
}

}  // namespace

std::optional<int> AnswerCommandLine(const WindowProgram& program,
                                     const std::vector<std::string>& arguments,
                                     WindowProgramOptions& options, std::ostream& out,
                                     std::ostream& err) {
  // An empty scenario list makes --scenario an unknown option.
  options = ParseWindowProgramOptions(arguments, !program.scenarios.empty());
  if (options.action == WindowProgramOptions::Action::Run && options.scenario &&
      program.checkScenario) {
    // A name the program rejects is turned into a usage error, so it is reported like any other
    // wrong argument.
    std::string wrong = program.checkScenario(*options.scenario);
    if (!wrong.empty()) {
      options.action = WindowProgramOptions::Action::UsageError;
      options.error = std::move(wrong);
    }
  }
  switch (options.action) {
    case WindowProgramOptions::Action::Run:
      return std::nullopt;
    case WindowProgramOptions::Action::Help:
      out << WindowProgramHelp(program.name, program.scenarios);
      return 0;
    case WindowProgramOptions::Action::Version:
      out << WindowProgramVersion(program.name, PADWRIGHT_VERSION);
      return 0;
    case WindowProgramOptions::Action::UsageError:
      // What was wrong, the usage line of the help, and where the rest is.
      const std::string help = WindowProgramHelp(program.name, program.scenarios);
      // The help's first line is its usage line; the + 1 keeps the line break. `help` is a named
      // string because the view points into it.
      err << program.name << ": " << options.error << '\n'
          << std::string_view(help).substr(0, help.find('\n') + 1) << "Run " << program.name
          << " --help for more.\n";
      return kUsageExitCode;
  }
  // Reached only if the action holds none of the enumerators.
  return kUsageExitCode;
}

bool HaveDisplay(std::string_view program, std::ostream& err) {
  // A variable that is set but empty counts as not set.
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
  err << program
      << ": no display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a desktop "
         "session, or use padwright-cli on a terminal.\n";
  return false;
}

int RunWindowProgram(int argc, char** argv, const WindowProgram& program,
                     const std::function<int(QApplication&, const WindowProgramOptions&)>& body) {
  WindowProgramOptions options;
  // Skips the program's own name, so argc must be at least 1.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const std::optional<int> answered =
          AnswerCommandLine(program, arguments, options, std::cout, std::cerr)) {
    return *answered;
  }
  if (!HaveDisplay(program.name, std::cerr)) return 1;
  QApplication app(argc, argv);
  QApplication::setApplicationName(ToQString(program.name));
  QGuiApplication::setDesktopFileName(ToQString(program.name));
  // The try block starts after `app` exists, so the object is still alive when the handler opens
  // its message box.
  try {
    return body(app, options);
  } catch (...) {
    ShowException(program.name, std::current_exception());
  }
  return 1;
}

}  // namespace padwright
