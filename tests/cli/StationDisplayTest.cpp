// What the station shows, drawn from rows the test makes up: the table on a terminal (each line
// one screen line, RESULT with the room PORT does not need), the event lines elsewhere with each
// pad's time, a warning such as a log that cannot be written, and the list of the pads that were
// not updated at the end.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/StationDisplay.h"

namespace padwright::cli {
namespace {

// The lines of a drawn table, without the cursor movement and clearing in front of the first.
std::vector<std::string> TableLines(const std::string& frame) {
  std::string text = frame;
  const std::size_t clear = text.find("\x1b[J");
  if (clear != std::string::npos) text.erase(0, clear + 3);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

StationRow Row(std::string port, std::string state, std::string result, double seconds = 4.2) {
  return StationRow{std::move(port), std::move(state), 0, std::move(result), seconds};
}

TEST(StationDisplayTest, ALineReachingTheLastColumnIsCutThereAndSaysSo) {
  constexpr int kColumns = 60;
  const std::string port = "1-2";
  // What comes before RESULT: PORT two past its widest entry, then STATE and TIME.
  const std::size_t before =
      std::string("PORT").size() + 2 + StationDisplay::kStateWidth + StationDisplay::kTimeWidth;
  for (int overhang : {-2, -1, 0, 1, 25}) {
    SCOPED_TRACE("a row " + std::to_string(overhang) + " columns past the terminal's width");
    const std::size_t length = static_cast<std::size_t>(kColumns + overhang);
    std::string result = "failed: ";
    while (before + result.size() < length) result += static_cast<char>('a' + result.size() % 26);
    std::ostringstream out;
    StationDisplay display(out, true, [] { return kColumns; });
    display.Draw({Row(port, "failed", result)}, {0, 1, 0, 0}, "Ended.");

    const std::vector<std::string> lines = TableLines(out.str());
    ASSERT_GE(lines.size(), 2u) << out.str();
    const std::string& row = lines[1];
    ASSERT_TRUE(row.starts_with(port)) << row;
    if (length < static_cast<std::size_t>(kColumns)) {
      // It leaves the last column free as it is: nothing to cut.
      EXPECT_EQ(row.size(), length);
      EXPECT_TRUE(row.ends_with(result)) << row;
    } else {
      EXPECT_EQ(row.size(), static_cast<std::size_t>(kColumns - 1)) << row;
      EXPECT_TRUE(row.ends_with("...")) << row;
      EXPECT_EQ(row.substr(0, row.size() - 3),
                (row.substr(0, before) + result).substr(0, row.size() - 3));
    }
    for (const std::string& line : lines)
      EXPECT_LT(line.size(), static_cast<std::size_t>(kColumns));
  }
}

TEST(StationDisplayTest, PortTakesWhatItsPortsNeedAndResultTheRest) {
  std::ostringstream out;
  StationDisplay display(out, true, [] { return 80; });
  const std::string result = "connect-failed: loader version 39 refused";
  display.Draw({Row("sim-1", "done", "success"), Row("3-1.4.2", "failed", result)}, {1, 1, 0, 0},
               "Ended.");
  const std::vector<std::string> lines = TableLines(out.str());
  ASSERT_GE(lines.size(), 3u);
  const std::size_t resultColumn = lines[0].find("RESULT");
  EXPECT_EQ(resultColumn, std::string("3-1.4.2").size() + 2 + StationDisplay::kStateWidth +
                              StationDisplay::kTimeWidth)
      << lines[0];
  EXPECT_EQ(lines[0].substr(0, 4), "PORT");
  EXPECT_EQ(lines[1].substr(resultColumn), "success");
  EXPECT_EQ(lines[2].substr(0, resultColumn), "3-1.4.2  failed        4.2 s    ");
  // 80 columns hold this whole reason once PORT no longer takes what it does not use.
  EXPECT_EQ(lines[2].substr(resultColumn), result);
}

TEST(StationDisplayTest, AWarningStaysUnderTheTableOrIsALineOfItsOwn) {
  const std::string warning =
      "cannot write the station log /mnt/full/s.jsonl: No space left on device";
  {
    std::ostringstream out;
    StationDisplay display(out, true, [] { return 120; });
    const std::vector<StationRow> rows = {Row("1-1", "writing", "")};
    display.Draw(rows, {0, 0, 1, 0}, "Plug in the next pad.");
    display.Warn(warning);
    EXPECT_EQ(out.str().find(warning), std::string::npos) << "shown with the next draw";
    display.Draw(rows, {0, 0, 1, 0}, "Plug in the next pad.");
    const std::string second = out.str().substr(out.str().rfind("\x1b[J"));
    const std::vector<std::string> lines = TableLines(second);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), warning);
    // The next draw goes up over every line of this one, the warning's too.
    display.Draw(rows, {0, 0, 1, 0}, "Plug in the next pad.");
    EXPECT_NE(out.str().find("\x1b[" + std::to_string(lines.size()) + "F"), std::string::npos)
        << out.str();
  }
  std::ostringstream out;
  StationDisplay display(out, false, {});
  display.Warn(warning);
  EXPECT_EQ(out.str(), "station: " + warning + "\n");
}

TEST(StationDisplayTest, OffATerminalEachEventLineCarriesThePadsTime) {
  std::ostringstream out;
  StationDisplay display(out, false, {});
  display.Event("sim-3", "loader arrived; updating", nullptr);
  display.Event("sim-3", "programmed and verified; waiting for the pad", nullptr, 3.21);
  const StationTally tally{1, 0, 0, 0};
  display.Event("sim-3", "success", &tally, 4.75);
  EXPECT_EQ(out.str(),
            "sim-3: loader arrived; updating\n"
            "sim-3: 3.2 s: programmed and verified; waiting for the pad\n"
            "sim-3: 4.8 s: success [done 1, failed 0, running 0]\n");

  std::ostringstream table;
  StationDisplay terminal(table, true, {});
  terminal.Event("sim-3", "success", &tally, 4.75);
  EXPECT_EQ(table.str(), "") << "on a terminal events show in the table";
}

TEST(StationDisplayTest, AtTheEndEveryPadNotUpdatedIsListedWithItsWholeReason) {
  const std::string longReason =
      "programming-failed: programming stopped after 22392 of 69504 bytes: the loader could not "
      "be reached (unplugged?)";
  const std::vector<StationRow> rows = {
      Row("sim-1", "done", "success"),
      Row("sim-2", "failed", longReason),
      Row("sim-10", "interrupted",
          "interrupted: programming stopped after 700 of 69504 bytes; the pad stays in update mode"),
      Row("sim-4", "done", "success"),
  };
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "elsewhere");
    std::ostringstream out;
    StationDisplay display(out, terminal, [] { return 40; });
    display.Summary(rows);
    EXPECT_EQ(out.str(),
              "2 pads were not updated:\n"
              "  sim-2   " +
                  longReason +
                  "\n"
                  "  sim-10  interrupted: programming stopped after 700 of 69504 bytes; the pad "
                  "stays in update mode\n");
  }
  std::ostringstream none;
  StationDisplay display(none, false, {});
  display.Summary({Row("sim-1", "done", "success")});
  EXPECT_EQ(none.str(), "");
}

TEST(StationDisplayTest, TheTallyCountsInterruptedPadsApartFromFailedOnes) {
  EXPECT_EQ(TallyText({3, 1, 0, 0}), "done 3, failed 1, running 0");
  EXPECT_EQ(TallyText({3, 1, 2, 4}), "done 3, failed 1, running 2, interrupted 4");
}

}  // namespace
}  // namespace padwright::cli
