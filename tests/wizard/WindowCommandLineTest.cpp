// The window programs' one command line: what each argument asks for, the language every answer
// is in, and the help's lines within 79 columns in every language.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/WindowCommandLine.h"
#include "tests/support/LanguageNamed.h"
#include "text/DisplayWidth.h"
#include "text/Language.h"

namespace padwright {
namespace {

const WindowProgram kReal{
    .name = "padwright-second", .version = "1.2.3", .host = HostSystem::Linux};
const WindowProgram kDemo{.name = "padwright-demo",
                          .version = "1.2.3",
                          .scenarios = {{"success", "the pad is updated"},
                                        {"pad-gone", "the loader leaves in the middle of it"}},
                          .host = HostSystem::Linux};
const WindowProgram kWindows{.name = "Padwright.exe",
                             .product = "Padwright for Halvern 2nd Edition",
                             .version = "1.2.3",
                             .host = HostSystem::Windows};

struct ReadCase {
  const char* name;
  const WindowProgram* program;
  std::vector<std::string> arguments;
  const char* system;  // the system's language
  WindowProgramOptions::Action action;
  const char* language;  // the language chosen
  std::string inAnswer;  // a part of the answer's text ("": no answer, the window opens)
};

class Reads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reads, WhatTheArgumentsAskForInTheirLanguage) {
  const ReadCase& c = GetParam();
  const WindowProgramOptions options =
      ParseWindowProgramOptions(*c.program, c.arguments, testing::LanguageNamed(c.system));
  EXPECT_EQ(options.action, c.action);
  EXPECT_EQ(options.language.code(), c.language);
  const std::optional<CommandLineAnswer> answer = AnswerWindowCommandLine(*c.program, options);
  if (c.inAnswer.empty()) {
    EXPECT_FALSE(answer);
    return;
  }
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->text.find(c.inAnswer), std::string::npos) << answer->text;
  const bool usage = c.action == WindowProgramOptions::Action::UsageError;
  EXPECT_EQ(answer->exitCode, usage ? kUsageExitCode : 0);
  EXPECT_EQ(answer->error, usage);
  if (usage) {
    // What was wrong, the usage line, and where the rest is: three lines.
    EXPECT_TRUE(answer->text.starts_with(std::string(c.program->name) + ": ")) << answer->text;
    EXPECT_EQ(std::count(answer->text.begin(), answer->text.end(), '\n'), 3) << answer->text;
  }
}

using enum WindowProgramOptions::Action;
INSTANTIATE_TEST_SUITE_P(
    Arguments, Reads,
    ::testing::Values(
        ReadCase{"NoneOpensTheWindowInTheSystemsLanguage", &kReal, {}, "de", Run, "de", ""},
        ReadCase{"LangOverridesTheSystem", &kReal, {"--lang=ja"}, "de", Run, "ja", ""},
        ReadCase{"LangTakesTheSystemsForms", &kReal, {"--lang=pt-BR"}, "en", Run, "pt_BR", ""},
        ReadCase{"LangEnglish", &kReal, {"--lang=en"}, "de", Run, "en", ""},
        ReadCase{"HelpInTheLanguageGivenAfterIt",
                 &kReal,
                 {"--help", "--lang=de"},
                 "en",
                 Help,
                 "de",
                 "Aufruf: padwright-second [--lang=LL]"},
        ReadCase{"HelpShowsLang",
                 &kReal,
                 {"-h"},
                 "en",
                 Help,
                 "en",
                 "  --lang=LL        the window's language: en, de,"},
        ReadCase{"VersionNamesTheProduct",
                 &kWindows,
                 {"/?", "x"},
                 "en",
                 Help,
                 "en",
                 "Usage: Padwright.exe [--lang=LL] [--help | --version]"},
        ReadCase{"Version",
                 &kWindows,
                 {"-V"},
                 "ja",
                 Version,
                 "ja",
                 "Padwright for Halvern 2nd Edition 1.2.3\n"},
        ReadCase{"UnknownLanguageIsAUsageError",
                 &kReal,
                 {"--lang=xx"},
                 "en",
                 UsageError,
                 "en",
                 "padwright-second: unknown language \"xx\"; the languages are: en, de,"},
        ReadCase{"EmptyLanguageIsAUsageError",
                 &kReal,
                 {"--lang="},
                 "fr",
                 UsageError,
                 "fr",
                 "langue inconnue"},
        ReadCase{"UnknownOptionInTheSystemsLanguage",
                 &kReal,
                 {"--bogus"},
                 "ja",
                 UsageError,
                 "ja",
                 "padwright-second: 不明なオプション「--bogus」です"},
        ReadCase{"TheRealProgramsTakeNoScenario",
                 &kReal,
                 {"--scenario", "success"},
                 "en",
                 UsageError,
                 "en",
                 "unknown option \"--scenario\""},
        ReadCase{"Scenario", &kDemo, {"--scenario=pad-gone", "--lang=ru"}, "en", Run, "ru", ""},
        ReadCase{"UnknownScenario",
                 &kDemo,
                 {"--scenario", "nonsense"},
                 "en",
                 UsageError,
                 "en",
                 "unknown scenario \"nonsense\"; the scenarios are: success, pad-gone\n"
                 "Usage: padwright-demo [--scenario NAME] [--lang=LL] [--help | --version]\n"
                 "Run padwright-demo --help for more.\n"},
        ReadCase{"ScenarioWithoutName",
                 &kDemo,
                 {"--scenario"},
                 "de",
                 UsageError,
                 "de",
                 "--scenario braucht einen Namen"}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

// Every line of the help within 79 columns, in every language (the pseudo-language's 40 % longer
// words, Japanese and Chinese without spaces to break at), and nothing of it left in English.
TEST(WindowProgramHelp, FitsItsColumnsInEveryLanguage) {
  for (const WindowProgram* program : {&kReal, &kDemo, &kWindows}) {
    for (const text::Language& say : text::AvailableLanguages()) {
      SCOPED_TRACE(std::string(program->name) + " " + std::string(say.code()));
      const std::string help = WindowProgramHelp(*program, say);
      std::istringstream lines(help);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(text::DisplayWidth(line), 79u) << line;
      }
      EXPECT_NE(help.find("--lang=LL"), std::string::npos);
      if (!say.english()) {
        EXPECT_EQ(help.find("show this text"), std::string::npos) << help;
        EXPECT_EQ(help.find("shows the firmware update window"), std::string::npos) << help;
      }
    }
  }
  // The real programs point to the command line where it ships, not on Windows.
  EXPECT_NE(WindowProgramHelp(kReal, {}).find("padwright-cli"), std::string::npos);
  EXPECT_EQ(WindowProgramHelp(kWindows, {}).find("padwright-cli"), std::string::npos);
}

// In the pseudo-language every text of the help is whole, each in its own brackets: a text glued
// from pieces or cut would show outside them.
TEST(WindowProgramHelp, EveryTextIsOneMessage) {
  const std::string help = WindowProgramHelp(kDemo, testing::LanguageNamed("qps"));
  // The option names and the scenarios' names stay as they are typed; a scenario's description
  // (its lines indented by six) is the simulated pad's own.
  std::string words;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("      ") && line.size() > 6 && line[6] != ' ') continue;
    for (const char* kept : {"--scenario NAME", "--lang=LL", "--help", "--version"}) {
      if (line.starts_with(std::string("  ") + kept)) line.erase(0, 2 + std::string(kept).size());
    }
    words += line + '\n';
  }
  int depth = 0;
  std::string outside;
  for (const char c : words) {
    if (c == '[') ++depth;
    if (c == ']') --depth;
    EXPECT_GE(depth, 0) << "a text cut or glued:\n" << help;
    if (depth == 0 && c != ']' && c != ' ' && c != '\n') outside += c;
  }
  EXPECT_EQ(depth, 0) << help;
  EXPECT_EQ(outside, "") << help;
}

}  // namespace
}  // namespace padwright
