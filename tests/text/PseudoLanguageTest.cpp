// The command-line's converted commands in the pseudo-language: every word they print is either
// a bracketed pseudo text, whole on one line, or data (paths, numbers, USB IDs). An English word
// outside brackets is a text that bypasses the catalogue; two bracketed texts closer than a
// column apart were glued from pieces; a bracket opened and not closed was cut.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Simulation.h"
#include "editions/EditionProfile.h"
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

// The update command's result line, on standard output: the verdict and the advice come from
// the catalogue; the technical reason ("reason" in the JSON) is data and stays English. The
// notes on standard error are not converted yet and are not checked here.
TEST(PseudoLanguageTest, TheUpdateResultLineSpeaksOnlyThroughTheCatalogue) {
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
    // The same run in English, for its code and its technical reason.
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
    console.language = Pseudo();
    EXPECT_EQ(RunUpdate(simulation.pad(), simulation.waiter(), console, options), c.code);
    std::vector<std::string> data;
    if (english.contains("reason")) data.push_back(english["reason"].get<std::string>());
    ASSERT_EQ(out.str().find('['), 0u) << out.str();
    for (const std::string& problem : Problems(out.str(), data)) ADD_FAILURE() << problem;
    if (english.contains("advice")) {
      // The advice is translated inside the result line, not appended in English.
      EXPECT_EQ(out.str().find(english["advice"].get<std::string>()), std::string::npos)
          << out.str();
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
