/*
 * Starts a window program in a fixed order: command line, display check, QApplication, then the
 * body. The first two steps need no QApplication, so help or a usage error can be answered on a
 * terminal without a display. The options filled in while reading the command line carry the
 * language to the later messages and to the body. An exception from the body goes to both the
 * error stream and a message box.
 */
#include "app/qt/Program.h"

#include <QMessageBox>
#include <QString>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>

#include "app/WindowPolicy.h"
#include "text/LanguageChoice.h"
#include "text/Message.h"

namespace padwright {

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so "DISPLAY=" does not pass for a display.
  return value != nullptr && *value != '\0';
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ShowException(std::string_view program, const std::exception_ptr& error,
                   const text::Language& say) {
  const std::string text = UnexpectedErrorText(error, say);
  std::cerr << program << ": " << text << '\n';
  QMessageBox::critical(nullptr, ToQString(program), ToQString(text));
}

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty stay apart here, unlike in IsSet: the caller gets nullopt for the one and an
  // empty string for the other.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<int> AnswerCommandLine(const WindowProgram& program,
                                     const std::vector<std::string>& arguments,
                                     const text::Language& system, WindowProgramOptions& options,
                                     std::ostream& out, std::ostream& err) {
  options = ParseWindowProgramOptions(program, arguments, system);
  const std::optional<CommandLineAnswer> answer = AnswerWindowCommandLine(program, options);
  if (!answer) return std::nullopt;
  (answer->error ? err : out) << answer->text;
  return answer->exitCode;
}

bool HaveDisplay(const WindowProgram& program, const text::Language& say, std::ostream& err) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
  err << program.name << ": "
      << say(text::Msg("no display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a "
                       "desktop session, or use padwright-cli on a terminal."))
      << '\n';
  return false;
}

int RunWindowProgram(int argc, char** argv, const WindowProgram& program,
                     const std::function<int(QApplication&, const WindowProgramOptions&)>& body) {
  WindowProgramOptions options;
  // Leaves out argv[0], the program's own name.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const std::optional<int> answered = AnswerCommandLine(
          program, arguments, text::FromEnvironment(Environment), options, std::cout, std::cerr)) {
    return *answered;
  }
  if (!HaveDisplay(program, options.language, std::cerr)) return 1;
  QApplication app(argc, argv);
  QApplication::setApplicationName(ToQString(program.name));
  QGuiApplication::setDesktopFileName(ToQString(program.name));
  // The try block comes after app so that app is still alive in the handler: a QMessageBox needs a
  // QApplication.
  try {
    return body(app, options);
  } catch (...) {
    ShowException(program.name, std::current_exception(), options.language);
  }
  return 1;
}

}  // namespace padwright
