#include "cli/StationDisplay.h"

#include <cstdio>
#include <string_view>

namespace padwright::cli {

namespace {

std::string Column(std::string text, std::size_t width) {
  if (text.size() > width) text.resize(width);
  text.append(width - text.size(), ' ');
  return text;
}

std::string Seconds1(double seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

std::string TallyText(const StationTally& tally) {
  return "done " + std::to_string(tally.done) + ", failed " + std::to_string(tally.failed) +
         ", running " + std::to_string(tally.running);
}

void StationDisplay::Event(const std::string& port, const std::string& text,
                           const StationTally* tally) {
  if (terminal_) return;
  stream_ << port << ": " << text;
  if (tally != nullptr) stream_ << " [" << TallyText(*tally) << "]";
  stream_ << '\n' << std::flush;
}

void StationDisplay::Draw(const std::vector<StationRow>& rows, const StationTally& tally,
                          const std::string& status) {
  if (!terminal_) return;
  const int asked = columns_ ? columns_() : 0;
  const std::size_t columns = asked > 0 ? static_cast<std::size_t>(asked) : kDefaultColumns;
  std::string frame;
  // Back to the first line of the previous table, which is then written over and cleared below.
  if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "F";
  frame += "\x1b[J";
  std::size_t lines = 0;
  const auto line = [&](std::string text) {
    // One column stays free: a line that fills the last one wraps on some terminals. A line cut
    // short says so; the event lines and the log keep the whole of it.
    if (columns > 1 && text.size() >= columns) {
      constexpr std::string_view kCut = "...";
      text.resize(columns - 1);
      if (text.size() > kCut.size()) text.replace(text.size() - kCut.size(), kCut.size(), kCut);
    }
    frame += text + "\n";
    ++lines;
  };
  line(Column("PORT", 24) + Column("STATE", 16) + Column("TIME", 9) + "RESULT");
  for (const StationRow& row : rows) {
    std::string state = row.state;
    if (row.state == "writing") state += " " + std::to_string(row.percent) + "%";
    line(Column(row.port, 24) + Column(state, 16) + Column(Seconds1(row.seconds), 9) + row.result);
  }
  line("");
  line(TallyText(tally));
  line(status);
  stream_ << frame << std::flush;
  drawnLines_ = lines;
}

}  // namespace padwright::cli
