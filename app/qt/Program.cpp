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

void ShowException(std::string_view program, const QString& message) {
  std::cerr << program << ": " << message.toStdString() << '\n';
  QMessageBox::critical(nullptr, ToQString(program), message);
}

}  // namespace

std::optional<int> AnswerInfoOption(int argc, char** argv, std::string_view program,
                                    std::ostream& out, const ProgramOptionsHelp& own) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out << "Usage: " << program << ' ' << own.usage << "[--help | --version]\n"
          << program
          << " shows the firmware update window of the Halvern USB gamepad and needs a "
             "display.\nPlug the pad in while holding L3 and the D-pad to the right, then press "
             "Update.\nOn a terminal, padwright-cli runs the same update.\n"
          << own.details;
      return 0;
    }
    if (arg == "--version") {
      out << program << ' ' << PADWRIGHT_VERSION << '\n';
      return 0;
    }
  }
  return std::nullopt;
}

bool HaveDisplay(std::string_view program, std::ostream& err) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
  err << program
      << ": no display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a desktop "
         "session, or use padwright-cli on a terminal.\n";
  return false;
}

int RunWindowProgram(int argc, char** argv, std::string_view program,
                     const std::function<int(QApplication&)>& body) {
  if (const std::optional<int> answered = AnswerInfoOption(argc, argv, program, std::cout)) {
    return *answered;
  }
  if (!HaveDisplay(program, std::cerr)) return 1;
  QApplication app(argc, argv);
  QApplication::setApplicationName(ToQString(program));
  QGuiApplication::setDesktopFileName(ToQString(program));
  try {
    return body(app);
  } catch (const std::exception& e) {
    ShowException(program, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(program, QString());
  }
  return 1;
}

}  // namespace padwright
