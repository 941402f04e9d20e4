/*
 * Turns a window program's arguments into options, and those options into the text to print with
 * its exit code. ParseWindowProgramOptions runs first and settles the language and the action;
 * AnswerWindowCommandLine then takes its result and returns nothing when the window is to open.
 * Help and usage errors share UsageLine, and Wrapped folds their longer texts by display columns,
 * not bytes. Nothing is printed and no state is kept here: writing the text and exiting are left
 * to the caller.
 */
#include "app/WindowCommandLine.h"

#include <algorithm>
#include <cstddef>

#include "text/DisplayWidth.h"
#include "text/LanguageChoice.h"
#include "text/Message.h"

namespace padwright {

namespace {

using text::Msg;

// The help text's lines stay within this many columns.
constexpr std::size_t kHelpColumns = 79;
// Where the options' descriptions start.
constexpr std::size_t kOptionColumn = 19;

// The bytes of the UTF-8 character at `at`.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  // The lead byte gives the length: 0xC3 starts a character of 2 bytes. A stray continuation byte
  // counts as 2 as well. The result is cut to what is left of the text and is at least 1 for an
  // `at` inside it, so loops stepping by it stay in bounds and end.
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, text.size() - at);
}

// Tells Wrapped whether a word may be split where the line stands. One wide character is enough,
// so a word mixing Latin letters with wide characters can be split too.
bool HasWideCharacter(std::string_view word) {
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t length = CharacterLength(word, at);
    if (text::DisplayWidth(word.substr(at, length)) > 1) return true;
    at += length;
  }
  return false;
}

// `text` from column `indent` on, each line within kHelpColumns: broken at spaces, and inside a
// word only where the word alone is wider than a line (the languages written without spaces).
// Lines after the first start with `indent` spaces; a '\n' in the text starts a new line too.
std::string Wrapped(std::string_view text, std::size_t indent) {
  // An indent of 19 leaves 60 columns. From an indent of 79 on, the unsigned subtraction would
  // give 0 or wrap around, so the room falls back to 1.
  const std::size_t room = kHelpColumns > indent ? kHelpColumns - indent : 1;
  std::string out;
  std::size_t column = 0;  // columns used on this line after the indent
  const auto newLine = [&] {
    out += '\n';
    out.append(indent, ' ');
    column = 0;
  };
  std::size_t at = 0;
  // A run of spaces yields empty words, which add nothing, so it shrinks to one space or a line
  // break. Empty text gives an empty result.
  while (at <= text.size()) {
    std::size_t end = text.find_first_of(" \n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    if (!word.empty()) {
      const std::size_t width = text::DisplayWidth(word);
      // A word of a language written without spaces (wide characters) goes on where the line
      // is, broken between its characters; any other word goes to the next line whole.
      if (column > 0 && column + 1 + width > room && !HasWideCharacter(word)) {
        // The 1 in the test is the space before the word: with a room of 60 and 55 columns used, a
        // word of 4 columns still fits and one of 5 moves down.
        newLine();
      } else if (column > 0 && column + 1 < room) {
        out += ' ';
        ++column;
      } else if (column > 0) {
        // Reached when the space alone would fill the line, leaving no column for the word's first
        // character.
        newLine();
      }
      // The column is at most the room here, so the unsigned subtraction cannot wrap. A narrow
      // word of 130 columns in a room of 60 comes out as 60 and 60, and the last 10 are appended
      // after the loop.
      while (text::DisplayWidth(word) > room - column) {
        // Character by character up to the line's end.
        std::size_t cut = 0;
        std::size_t used = 0;
        while (cut < word.size()) {
          const std::size_t length = CharacterLength(word, cut);
          const std::size_t w = text::DisplayWidth(word.substr(cut, length));
          if (used + w > room - column) break;
          used += w;
          cut += length;
        }
        // Without this exit the loop would add empty lines forever; the rest of the word goes out
        // overlong instead.
        if (cut == 0 && column == 0) break;  // a character wider than a line
        // No character fitted after the space just added, as when one column is left for a wide
        // one, so the space is taken back before the line ends.
        if (cut == 0 && !out.empty() && out.back() == ' ') out.pop_back();
        out.append(word.substr(0, cut));
        word.remove_prefix(cut);
        newLine();
      }
      out.append(word);
      column += text::DisplayWidth(word);
    }
    if (end < text.size() && text[end] == '\n') newLine();
    at = end + 1;
  }
  return out;
}

// One option of the help: its name, then its description from kOptionColumn on.
std::string OptionLine(std::string_view option, std::string_view description) {
  // A margin of 2, a name padded to 16 and 1 space make 19, the column Wrapped is told. Wrapped
  // does not write the indent of its first line, so these three parts must keep adding up to
  // kOptionColumn.
  std::string line = "  ";
  line += text::PadToWidth(option, kOptionColumn - 3);
  line += ' ';
  line += Wrapped(description, kOptionColumn);
  line += '\n';
  return line;
}

std::string LanguageCodes() {
  std::string codes;
  for (const text::Language& language : text::AvailableLanguages()) {
    if (!codes.empty()) codes += ", ";
    codes.append(language.code());
  }
  return codes;
}

std::string ScenarioNames(const WindowProgram& program) {
  std::string names;
  for (const auto& [name, description] : program.scenarios) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// The match is exact and case-sensitive. The empty name from "--scenario=" is tested here like any
// other.
bool IsScenario(const WindowProgram& program, std::string_view name) {
  return std::any_of(program.scenarios.begin(), program.scenarios.end(),
                     [name](const auto& scenario) { return scenario.first == name; });
}

std::string UsageLine(const WindowProgram& program, const text::Language& say) {
  const std::string name(program.name);
  if (program.scenarios.empty()) {
    return say(Msg("Usage: {program} [--lang=LL] [--help | --version]"), {{"program", name}});
  }
  return say(Msg("Usage: {program} [--scenario NAME] [--lang=LL] [--help | --version]"),
             {{"program", name}});
}

}  // namespace

WindowProgramOptions ParseWindowProgramOptions(const WindowProgram& program,
                                               const std::vector<std::string>& arguments,
                                               const text::Language& system) {
  WindowProgramOptions options;
  options.language = system;
  // The language first, wherever it is given, so that every other answer is in it.
  std::optional<std::string> unknownLanguage;
  // The last known code wins, while the first unknown one is kept and still fails the command line
  // later. With one of each, the error is written in the known language.
  for (const std::string& arg : arguments) {
    if (const std::optional<std::string> tag = text::LangOption(arg)) {
      if (const std::optional<text::Language> chosen = text::FindLanguage(*tag)) {
        options.language = *chosen;
      } else if (!unknownLanguage) {
        unknownLanguage = *tag;
      }
    }
  }
  const text::Language& say = options.language;
  const auto fail = [&options](std::string error) {
    options.action = WindowProgramOptions::Action::UsageError;
    options.error = std::move(error);
    return options;
  };
  const bool acceptsScenario = !program.scenarios.empty();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // Help and version return at once, in argument order: "--help --bogus" shows the help,
    // "--bogus --help" is a usage error. An unknown language does not stop either of them, because
    // it is judged after this loop.
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      options.action = WindowProgramOptions::Action::Help;
      return options;
    }
    if (arg == "--version" || arg == "-V") {
      options.action = WindowProgramOptions::Action::Version;
      return options;
    }
    // The first pass has dealt with it; without this skip it would end as an unknown option.
    if (text::LangOption(arg)) continue;
    if (acceptsScenario && arg == "--scenario") {
      if (i + 1 >= arguments.size()) return fail(say(Msg("--scenario needs a name")));
      // The next argument is taken whatever it looks like, and the increment keeps the loop from
      // reading it again: "--scenario --help" asks for a scenario called "--help". A later
      // --scenario replaces an earlier one.
      options.scenario = arguments[++i];
      continue;
    }
    if (acceptsScenario && arg.starts_with("--scenario=")) {
      options.scenario = arg.substr(std::string_view("--scenario=").size());
      continue;
    }
    // A program without scenarios refuses --scenario here too.
    return fail(say(Msg("unknown option \"{option}\""), {{"option", arg}}));
  }
  if (unknownLanguage) {
    return fail(say(Msg("unknown language \"{language}\"; the languages are: {languages}"),
                    {{"language", *unknownLanguage}, {"languages", LanguageCodes()}}));
  }
  // Without --scenario the field stays empty and passes; picking the default is left to the
  // caller.
  if (options.scenario && !IsScenario(program, *options.scenario)) {
    return fail(say(Msg("unknown scenario \"{scenario}\"; the scenarios are: {scenarios}"),
                    {{"scenario", *options.scenario}, {"scenarios", ScenarioNames(program)}}));
  }
  return options;
}

std::optional<CommandLineAnswer> AnswerWindowCommandLine(const WindowProgram& program,
                                                         const WindowProgramOptions& options) {
  const text::Language& say = options.language;
  switch (options.action) {
    case WindowProgramOptions::Action::Run:
      return std::nullopt;
    case WindowProgramOptions::Action::Help:
      return CommandLineAnswer{0, false, WindowProgramHelp(program, say)};
    case WindowProgramOptions::Action::Version: {
      std::string line(program.product.empty() ? std::string(program.name) : program.product);
      line += ' ';
      line.append(program.version);
      line += '\n';
      return CommandLineAnswer{0, false, std::move(line)};
    }
    case WindowProgramOptions::Action::UsageError:
      break;
  }
  // What was wrong, the usage line of the help, and where the rest is.
  const std::string name(program.name);
  // The error line is not wrapped, so its length follows the argument it quotes.
  std::string text = name + ": " + options.error + '\n';
  text += Wrapped(UsageLine(program, say), 2) + '\n';
  text += say(Msg("Run {program} --help for more."), {{"program", name}}) + '\n';
  return CommandLineAnswer{kUsageExitCode, true, std::move(text)};
}

std::string WindowProgramHelp(const WindowProgram& program, const text::Language& say) {
  const std::string name(program.name);
  std::string text = Wrapped(UsageLine(program, say), 2) + "\n\n";
  text += Wrapped(say(Msg("{program} shows the firmware update window of the Halvern USB "
                          "gamepad. Plug the pad in while holding L3 and the D-pad to the "
                          "right, then press Update, and leave the cable alone until the result "
                          "shows."),
                      {{"program", name}}),
                  0);
  text += "\n\n" + say(Msg("Options:")) + '\n';
  if (!program.scenarios.empty()) {
    // The first scenario is announced as the default, so the order of the list matters and the
    // caller has to start that one when no scenario was given.
    text +=
        OptionLine("--scenario NAME", say(Msg("what the simulated pad does (default: {scenario}):"),
                                          {{"scenario", program.scenarios.front().first}}));
    std::size_t width = 0;
    for (const auto& [scenario, description] : program.scenarios)
      width = std::max(width, scenario.size());
    // Each description starts in one column and wraps within kHelpColumns.
    for (const auto& [scenario, description] : program.scenarios) {
      // With names of 5 and 9 characters the width is 9: the short name gets 6 spaces, the long
      // one 2, and both descriptions start at column 17, the indent given to Wrapped.
      text += "      " + scenario;
      text.append(width - scenario.size() + 2, ' ');
      text += Wrapped(description, 6 + width + 2) + '\n';
    }
  }
  text += OptionLine("--lang=LL", say(Msg("the window's language: {languages}"),
                                      {{"languages", LanguageCodes()}}));
  text += OptionLine("--help", say(Msg("show this text and exit")));
  text += OptionLine("--version", say(Msg("show the version and exit")));
  // A demo gets the first note and a program on real devices the second, except on Windows, where
  // the help ends with the options.
  if (!program.scenarios.empty()) {
    text += '\n' + say(Msg("This window runs on a simulated pad, not on a real one.")) + '\n';
  } else if (program.host != HostSystem::Windows) {
    text += '\n' + say(Msg("On a terminal, padwright-cli runs the same update.")) + '\n';
  }
  return text;
}

}  // namespace padwright
