#include "cli/StationDisplay.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace padwright::cli {

namespace {

constexpr std::string_view kPortTitle = "PORT";
// Between a column's widest content and the next column.
constexpr std::size_t kGap = 2;

std::string Column(std::string text, std::size_t width) {
  if (text.size() > width) text.resize(width);
  text.append(width - text.size(), ' ');
  return text;
}

std::string Seconds1(double seconds) {
  char text[24];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

bool NotUpdated(const StationRow& row) {
  return row.state == "failed" || row.state == "interrupted";
}

}  // namespace

std::string TallyText(const StationTally& tally) {
  std::string text = "done " + std::to_string(tally.done) + ", failed " +
                     std::to_string(tally.failed) + ", running " + std::to_string(tally.running);
  if (tally.interrupted > 0) text += ", interrupted " + std::to_string(tally.interrupted);
  return text;
}

std::string FitToColumns(std::string line, std::size_t columns) {
  constexpr std::string_view kCut = "...";
  if (columns <= 1 || line.size() < columns) return line;
  line.resize(columns - 1);
  if (line.size() > kCut.size()) line.replace(line.size() - kCut.size(), kCut.size(), kCut);
  return line;
}

void StationDisplay::Event(const std::string& port, const std::string& text,
                           const StationTally* tally, std::optional<double> elapsedSeconds) {
  if (terminal_) return;
  stream_ << port << ": ";
  if (elapsedSeconds) stream_ << Seconds1(*elapsedSeconds) << ": ";
  stream_ << text;
  if (tally != nullptr) stream_ << " [" << TallyText(*tally) << "]";
  stream_ << '\n' << std::flush;
}

void StationDisplay::Warn(const std::string& text) {
  if (terminal_) {
    warning_ = text;
    return;
  }
  stream_ << "station: " << text << '\n' << std::flush;
}

void StationDisplay::Draw(const std::vector<StationRow>& rows, const StationTally& tally,
                          const std::string& status) {
  if (!terminal_) return;
  const int asked = columns_ ? columns_() : 0;
  const std::size_t columns = asked > 0 ? static_cast<std::size_t>(asked) : kDefaultColumns;
  // PORT takes what its widest port needs, so that RESULT has the rest.
  std::size_t portWidth = kPortTitle.size();
  for (const StationRow& row : rows) portWidth = std::max(portWidth, row.port.size());
  portWidth += kGap;

  std::string frame;
  // Back to the first line of the previous table, which is then written over and cleared below.
  if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "F";
  frame += "\x1b[J";
  std::size_t lines = 0;
  const auto line = [&](std::string text) {
    // The event lines, the log and the summary at the end keep the whole of a line cut here.
    frame += FitToColumns(std::move(text), columns) + "\n";
    ++lines;
  };
  line(Column(std::string(kPortTitle), portWidth) + Column("STATE", kStateWidth) +
       Column("TIME", kTimeWidth) + "RESULT");
  for (const StationRow& row : rows) {
    std::string state = row.state;
    if (row.state == "writing") state += " " + std::to_string(row.percent) + "%";
    line(Column(row.port, portWidth) + Column(state, kStateWidth) +
         Column(Seconds1(row.seconds), kTimeWidth) + row.result);
  }
  line("");
  line(TallyText(tally));
  line(status);
  if (!warning_.empty()) line(warning_);
  stream_ << frame << std::flush;
  drawnLines_ = lines;
}

void StationDisplay::Summary(const std::vector<StationRow>& rows) {
  const auto count = std::count_if(rows.begin(), rows.end(), NotUpdated);
  if (count == 0) return;
  std::size_t portWidth = 0;
  for (const StationRow& row : rows)
    if (NotUpdated(row)) portWidth = std::max(portWidth, row.port.size());
  stream_ << (count == 1 ? "1 pad was" : std::to_string(count) + " pads were") << " not updated:\n";
  for (const StationRow& row : rows) {
    if (!NotUpdated(row)) continue;
    stream_ << "  " << Column(row.port, portWidth + kGap) << row.result << '\n';
  }
  stream_ << std::flush;
}

}  // namespace padwright::cli
