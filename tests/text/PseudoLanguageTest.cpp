// The command line in the pseudo-language: every word they print is either
// a bracketed pseudo text, whole on one line, or data (paths, numbers, USB IDs). An English word
// outside brackets is a text that bypasses the catalogue; two bracketed texts closer than a
// column apart were glued from pieces; a bracket opened and not closed was cut.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Simulation.h"
#include "cli/Station.h"
#include "cli/StationDevices.h"
#include "editions/EditionProfile.h"
#include "text/DisplayWidth.h"
#include "text/Language.h"

namespace padwright::cli {
namespace {

struct Printed {
  int code;
  std::string out;
  std::string err;
};

text::Language Pseudo() {
  return text::FindLanguage("qps").value();
}

// The problems of one printed text; `data` are the words that are not texts (device paths).
std::vector<std::string> Problems(const std::string& printed,
                                  const std::vector<std::string>& data) {
  std::vector<std::string> problems;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::string outside;
    std::string between;  // what lies since the last text closed
    bool closed = false;  // a text closed earlier on the line
    bool glued = false;
    int depth = 0;
    for (char c : line) {
      if (c == '[') {
        // Texts in columns stand two spaces apart at least; closer, they are parts of one.
        if (depth++ == 0 && closed && between.find("  ") == std::string::npos) glued = true;
      } else if (c == ']') {
        if (--depth == 0) {
          closed = true;
          between.clear();
        }
      } else if (depth == 0) {
        outside += c;
        between += c;
      }
    }
    if (depth != 0) problems.push_back("cut: " + line);
    if (glued) problems.push_back("glued: " + line);
    for (const std::string& d : data) {
      for (std::size_t at; (at = outside.find(d)) != std::string::npos;)
        outside.erase(at, d.size());
    }
    static const std::regex hex("0x[0-9A-Fa-f]+");
    outside = std::regex_replace(outside, hex, " ");
    static const std::regex word("[A-Za-z]{3,}");
    for (std::sregex_iterator it(outside.begin(), outside.end(), word), end; it != end; ++it) {
      problems.push_back("English \"" + it->str() + "\": " + line);
    }
  }
  return problems;
}

// The paths and ports of the simulated interfaces.
std::vector<std::string> DevicePaths(Simulation& simulation) {
  std::vector<std::string> paths;
  for (const HidInterface& i : simulation.pad().DescribeHidInterfaces()) {
    paths.push_back(i.path);
    if (!i.port.empty()) paths.push_back(i.port);
  }
  return paths;
}

TEST(PseudoLanguageTest, TheListAndInfoCommandsSpeakOnlyThroughTheCatalogue) {
  Simulation simulation(sim::ClockMode::Virtual, "success", SecondEdition(), GamepadIdentity(),
                        false);
  simulation.pad().PlugGamepad(GamepadIdentity());
  const std::vector<std::string> paths = DevicePaths(simulation);
  ASSERT_FALSE(paths.empty());

  for (const char* command : {"list", "info"}) {
    SCOPED_TRACE(command);
    std::ostringstream out;
    std::ostringstream err;
    Console console{out, err};
    console.verbosity = Verbosity::Verbose;
    console.language = Pseudo();
    const int code = command == std::string("list")
                         ? RunList(simulation.pad(), console, ListOptions{})
                         : RunInfo(simulation.pad(), simulation.waiter(), console, InfoOptions{});
    EXPECT_EQ(code, kExitSuccess) << out.str() << err.str();
    EXPECT_NE(out.str().find('['), std::string::npos) << out.str();
    for (const std::string& problem : Problems(out.str() + err.str(), paths)) {
      ADD_FAILURE() << problem;
    }
  }
}

// The words of the output that are not texts: the program's name as it starts a diagnostic, the
// edition's name as it is typed, and the devices.
std::vector<std::string> UpdateData(Simulation& simulation) {
  std::vector<std::string> data = DevicePaths(simulation);
  data.insert(data.end(), {"padwright-cli", "second"});
  return data;
}

// The update command as a person reads it: the result line on standard output with its verdict,
// reason and advice, and on standard error every note, the progress and the reason again.
TEST(PseudoLanguageTest, TheUpdateCommandSpeaksOnlyThroughTheCatalogue) {
  struct Case {
    const char* scenario;
    int code;
  };
  for (const Case& c : {Case{"success", kExitSuccess}, Case{"v39", kExitConnectFailed},
                        Case{"unplug", kExitProgramFailed}}) {
    SCOPED_TRACE(c.scenario);
    UpdateOptions options;
    options.edition = "second";
    options.simulation = c.scenario;
    // The same run in English, for its code and its advice.
    nlohmann::json english;
    {
      Simulation simulation(sim::ClockMode::Virtual, c.scenario, SecondEdition(), GamepadIdentity(),
                            false);
      std::ostringstream out;
      std::ostringstream err;
      Console console{out, err};
      UpdateOptions json = options;
      json.json = true;
      ASSERT_EQ(RunUpdate(simulation.pad(), simulation.waiter(), console, json), c.code);
      english = nlohmann::json::parse(out.str());
    }
    Simulation simulation(sim::ClockMode::Virtual, c.scenario, SecondEdition(), GamepadIdentity(),
                          false);
    std::ostringstream out;
    std::ostringstream err;
    Console console{out, err};
    console.verbosity = Verbosity::Verbose;
    console.language = Pseudo();
    EXPECT_EQ(RunUpdate(simulation.pad(), simulation.waiter(), console, options), c.code);
    ASSERT_EQ(out.str().find('['), 0u) << out.str();
    EXPECT_NE(err.str().find('['), std::string::npos) << err.str();
    for (const std::string& problem : Problems(out.str() + err.str(), UpdateData(simulation))) {
      ADD_FAILURE() << problem;
    }
    for (const char* field : {"advice", "reason"}) {
      // Translated inside the result line, not appended in English.
      if (english.contains(field)) {
        EXPECT_EQ(out.str().find(english[field].get<std::string>()), std::string::npos)
            << out.str();
      }
    }
  }
}

// The station on the bench scenario, off a terminal (one line per event, the tally, the list of
// the pads not updated): every event and result in the catalogue's words.
TEST(PseudoLanguageTest, TheStationSpeaksOnlyThroughTheCatalogue) {
  sim::SimulatedBus pad(sim::ClockMode::RealTime);
  pad.SetPadReturn(GamepadIdentity());
  PlugBench(pad, 4, SecondEdition(), GamepadIdentity(), 0, 300, true);
  std::ostringstream out;
  std::ostringstream err;
  Console console{out, err};
  console.language = Pseudo();
  StationOptions options;
  options.count = 4;
  SimulatedStationDevices devices(pad);
  EXPECT_EQ(RunStation(devices, console, options), kExitProgramFailed) << out.str() << err.str();
  // The command's name on its own lines, the edition's, and the simulated bench's ports.
  std::vector<std::string> data = {"station", "second"};
  for (int port = 1; port <= 16; ++port) data.push_back("sim-" + std::to_string(port));
  // Every pad's line, and the two that were not updated listed at the end.
  const std::string printed = out.str();
  EXPECT_GE(std::count(printed.begin(), printed.end(), '\n'), 12) << printed;
  for (const std::string& problem : Problems(out.str() + err.str(), data)) {
    ADD_FAILURE() << problem;
  }
}

// The words of a help that are its syntax, not texts: the usage lines, the options with their
// values, the scenarios and the exit codes in the first column, and the names of the commands.
std::vector<std::string> HelpSyntax(const std::string& english) {
  std::vector<std::string> syntax = {"padwright-cli COMMAND [OPTIONS]",
                                     "padwright-cli --help | --version"};
  for (std::string_view command : CommandNames()) syntax.emplace_back(command);
  std::istringstream lines(english);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Usage: ")) syntax.push_back(line.substr(7));
    if (!line.starts_with("  ") || line.starts_with("   ")) continue;
    const std::size_t gap = line.find("  ", 2);
    syntax.push_back(line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2));
  }
  // Longest first, so that a usage line goes before the command name it holds.
  std::sort(syntax.begin(), syntax.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return syntax;
}

// The help without the simulator's own scenarios, which describe themselves in English: each
// such entry, its continuation lines included, is left out.
std::string WithoutSimulatorScenarios(const std::string& help) {
  std::vector<std::string> english;
  const auto pseudo = SimulationDescriptions(Pseudo());
  const auto plain = SimulationDescriptions();
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (pseudo[i].second == plain[i].second) english.push_back("  " + plain[i].first + " ");
  }
  std::string kept;
  bool skipping = false;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (skipping && line.starts_with(std::string(26, ' '))) continue;
    skipping = std::any_of(english.begin(), english.end(),
                           [&](const std::string& head) { return line.starts_with(head); });
    if (!skipping) kept += line + "\n";
  }
  return kept;
}

// Every --help, the overview's included. A text wrapped over several lines is one text: the
// lines are taken together, with the two spaces that stand between columns in place of each line
// break.
TEST(PseudoLanguageTest, EveryHelpSpeaksOnlyThroughTheCatalogue) {
  std::vector<std::string_view> commands = CommandNames();
  commands.insert(commands.begin(), "");
  for (std::string_view command : commands) {
    SCOPED_TRACE(std::string(command));
    const std::string help = HelpText(command, Pseudo());
    EXPECT_NE(help.find('['), std::string::npos) << help;
    std::string together;
    for (char ch : WithoutSimulatorScenarios(help))
      together += ch == '\n' ? std::string("  ") : std::string(1, ch);
    // The syntax goes first: its brackets ("[OPTIONS]", "--wait[=SECONDS]") are not texts.
    for (const std::string& syntax : HelpSyntax(HelpText(command))) {
      for (std::size_t at; (at = together.find(syntax)) != std::string::npos;)
        together.erase(at, syntax.size());
    }
    for (const std::string& problem : Problems(together, {})) {
      ADD_FAILURE() << problem;
    }
    // The lines stay within the width, however long the language's words: only a single word
    // longer than a line (the pseudo-language's longest) may stand out.
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      if (text::DisplayWidth(line) <= kHelpWidth) continue;
      EXPECT_EQ(line.find(' ', line.find_first_not_of(' ')), std::string::npos) << line;
    }
  }
}

TEST(PseudoLanguageTest, TheCheckFindsEnglishGluedAndCutTexts) {
  const std::vector<std::string> data = {"/dev/hidraw0"};
  EXPECT_TRUE(Problems("/dev/hidraw0  1-2  0416:a316  [ĺöàđéŕ·ŏñ]\n", data).empty());
  EXPECT_EQ(Problems("/dev/hidraw0  loader\n", data).size(), 1u);
  EXPECT_EQ(Problems("[Ŝéššîöñ·ŏñé] [ƥàđ·ţ]\n", data).size(), 1u);
  EXPECT_EQ(Problems("[Ŝéššîöñ·ŏñé]: [ƥàđ·ţ]\n", data).size(), 1u);
  EXPECT_TRUE(Problems("[ÀÞŔÖṀ šîžé·ŏ]  [69632 ƀýţéš·ŏ]\n", data).empty());  // two columns
  EXPECT_EQ(Problems("[Ŝéššîöñ·ŏñé\n", data).size(), 1u);
  // A JSON-only English line would be caught too: the human output must not carry one.
  EXPECT_FALSE(Problems("4 HID interfaces; loader present, pad present.\n", data).empty());
}

TEST(PseudoLanguageTest, JsonStaysEnglish) {
  Simulation simulation(sim::ClockMode::Virtual, "success", SecondEdition(), GamepadIdentity(),
                        false);
  std::ostringstream out;
  std::ostringstream err;
  Console console{out, err};
  console.language = Pseudo();
  ListOptions options;
  options.json = true;
  EXPECT_EQ(RunList(simulation.pad(), console, options), kExitSuccess);
  EXPECT_NE(out.str().find("HID interfaces; loader present, pad absent."), std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("·"), std::string::npos) << out.str();  // no pseudo text
}

}  // namespace
}  // namespace padwright::cli
