#include "app/WindowPolicy.h"

#include <algorithm>
#include <cmath>

#include "isp/FailureAdvice.h"

namespace padwright {

namespace {

// One axis: the start of a span `length` inside [first, first + room), as near `want` as fits.
int PlaceAlong(int want, int length, int first, int room) {
  if (length > room) return first + (room - length) / 2;
  return std::clamp(want, first, first + room - length);
}

// The help text's lines stay within this many columns.
constexpr std::size_t kHelpColumns = 79;

int ScaledUp(int logical, double scale) {
  return static_cast<int>(std::ceil(logical * scale - 1e-9));
}

}  // namespace

std::size_t PictureScaleIndex(double scale) {
  for (std::size_t i = 0; i < kPictureScales.size(); ++i) {
    if (kPictureScales[i] + 1e-9 >= scale) return i;
  }
  return kPictureScales.size() - 1;
}

std::string_view PictureScaleSuffix(std::size_t index) {
  constexpr std::array<std::string_view, kPictureScales.size()> kSuffixes{"", "@1.5x", "@2x",
                                                                          "@3x"};
  return kSuffixes[std::min(index, kSuffixes.size() - 1)];
}

WindowGeometry PlaceWindow(double scale, const FrameMargins& m, const Rect& workArea) {
  const int extraWidth = m.left + m.right;
  const int extraHeight = m.top + m.bottom;
  double fitted = scale;
  const auto fits = [&](double s) {
    return ScaledUp(kClientWidth, s) + extraWidth <= workArea.width &&
           ScaledUp(kClientHeight, s) + extraHeight <= workArea.height;
  };
  if (!fits(fitted)) {
    // The largest scale (in steps of 1/96, as a system's scales go) at which the whole window
    // fits; never below a quarter of the design, however small the area.
    const double byWidth = static_cast<double>(workArea.width - extraWidth) / kClientWidth;
    const double byHeight = static_cast<double>(workArea.height - extraHeight) / kClientHeight;
    fitted = std::floor(std::min(byWidth, byHeight) * 96.0) / 96.0;
    fitted = std::clamp(fitted, 0.25, scale);
  }
  const int width = ScaledUp(kClientWidth, fitted) + extraWidth;
  const int height = ScaledUp(kClientHeight, fitted) + extraHeight;
  return {Rect{PlaceAlong(kFormLeft, width, workArea.left, workArea.width),
               PlaceAlong(kFormTop, height, workArea.top, workArea.height), width, height},
          fitted};
}

std::string PluggedInNormallyHint() {
  UpdateFailure failure;
  failure.phase = FailurePhase::Lookup;
  failure.cause = FailureCause::PadNotInUpdateMode;
  return AdviceLine(failure);
}

std::string NoAccessHint(const InaccessibleDevice& loader, HostSystem host) {
  std::string remedy = loader.error.remedy;
  if (remedy.empty()) {
    switch (host) {
      case HostSystem::Linux:
        remedy = "install 70-padwright.rules, then replug it.";
        break;
      case HostSystem::Windows:
        remedy =
            "close any other program that uses the pad (another updater, a game launcher), then "
            "replug it.";
        break;
      case HostSystem::MacOS:
      case HostSystem::Other:
        remedy = "close any other program that uses the pad, then replug it.";
        break;
    }
  }
  std::string why = loader.error.text.empty() ? "refused" : loader.error.text;
  return "The pad is there but cannot be opened (" + loader.where.path + ": " + why +
         "): " + remedy;
}

std::string UnexpectedErrorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (*e.what() != '\0') return e.what();
  } catch (...) {
  }
  return "An unexpected error ended the program.";
}

WindowProgramOptions ParseWindowProgramOptions(const std::vector<std::string>& arguments,
                                               bool acceptsScenario) {
  WindowProgramOptions options;
  const auto fail = [&options](std::string error) {
    options.action = WindowProgramOptions::Action::UsageError;
    options.error = std::move(error);
    return options;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      options.action = WindowProgramOptions::Action::Help;
      return options;
    }
    if (arg == "--version" || arg == "-V") {
      options.action = WindowProgramOptions::Action::Version;
      return options;
    }
    if (acceptsScenario && arg == "--scenario") {
      if (i + 1 >= arguments.size()) return fail("--scenario needs a name");
      options.scenario = arguments[++i];
      continue;
    }
    if (acceptsScenario && arg.starts_with("--scenario=")) {
      options.scenario = arg.substr(std::string_view("--scenario=").size());
      continue;
    }
    return fail("unknown option \"" + arg + "\"");
  }
  return options;
}

std::string WindowProgramHelp(std::string_view program,
                              const std::vector<std::pair<std::string, std::string>>& scenarios,
                              HostSystem host) {
  std::string text = "Usage: ";
  text.append(program);
  if (!scenarios.empty()) text += " [--scenario NAME]";
  text += " [--help | --version]\n\n";
  text.append(program);
  text +=
      " shows the firmware update window of the Halvern USB gamepad.\n"
      "Plug the pad in while holding L3 and the D-pad to the right, then press Update,\n"
      "and leave the cable alone until the result shows.\n\n"
      "Options:\n";
  if (!scenarios.empty()) {
    text += "  --scenario NAME  what the simulated pad does (default: success):\n";
    std::size_t width = 0;
    for (const auto& [name, description] : scenarios) width = std::max(width, name.size());
    // Each description starts in one column and wraps within kHelpColumns.
    const std::size_t indent = 6 + width + 2;
    for (const auto& [name, description] : scenarios) {
      text += "      ";
      text += name;
      text.append(width - name.size() + 2, ' ');
      std::size_t column = indent;
      std::size_t at = 0;
      while (at < description.size()) {
        std::size_t end = description.find(' ', at);
        if (end == std::string::npos) end = description.size();
        const std::string word = description.substr(at, end - at);
        if (column > indent && column + 1 + word.size() > kHelpColumns) {
          text += '\n';
          text.append(indent, ' ');
          column = indent;
        } else if (column > indent) {
          text += ' ';
          ++column;
        }
        text += word;
        column += word.size();
        at = end + 1;
      }
      text += "\n";
    }
  }
  text +=
      "  --help           show this text and exit\n"
      "  --version        show the version and exit\n";
  if (!scenarios.empty()) {
    text += "\nThis window runs on a simulated pad, not on a real one.\n";
  } else if (host != HostSystem::Windows) {
    text += "\nOn a terminal, padwright-cli runs the same update.\n";
  }
  return text;
}

std::string WindowProgramVersion(std::string_view program, std::string_view version) {
  std::string text(program);
  text += ' ';
  text.append(version);
  text += '\n';
  return text;
}

}  // namespace padwright
