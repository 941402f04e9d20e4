#include "cli/StationDisplay.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "text/DisplayWidth.h"
#include "text/Message.h"

namespace padwright::cli {

namespace {

using text::Msg;

// Between a column's widest content and the next column.
constexpr std::size_t kGap = 2;

std::size_t CodePointLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The longest start of `text` that takes at most `columns` columns, cut between characters.
std::string_view Fit(std::string_view text, std::size_t columns) {
  std::size_t at = 0;
  std::size_t width = 0;
  while (at < text.size()) {
    const std::size_t length =
        std::min(CodePointLength(static_cast<unsigned char>(text[at])), text.size() - at);
    const std::size_t next = width + text::DisplayWidth(text.substr(at, length));
    if (next > columns) break;
    width = next;
    at += length;
  }
  return text.substr(0, at);
}

std::string Column(const std::string& text, std::size_t width) {
  return text::PadToWidth(Fit(text, width), width);
}

std::string Seconds1(double seconds, const text::Language& say) {
  char number[24];
  std::snprintf(number, sizeof number, "%.1f", seconds);
  return say(Msg("{seconds} s"), {{"seconds", number}});
}

bool NotUpdated(const StationRow& row) {
  return row.state == "failed" || row.state == "interrupted";
}

// A state as the table shows it.
std::string StateLabel(const StationRow& row, const text::Language& say) {
  if (row.state == "connecting") return say(Msg("connecting"));
  if (row.state == "writing") {
    // Translators: a state in the station's table, {percent}% of the image written.
    return say(Msg("writing {percent}%"), {{"percent", std::to_string(row.percent)}});
  }
  if (row.state == "checking") return say(Msg("checking"));
  if (row.state == "done") return say(Msg("done"));
  if (row.state == "failed") return say(Msg("failed"));
  if (row.state == "interrupted") return say(Msg("interrupted"));
  return row.state;
}

}  // namespace

std::string TallyText(const StationTally& tally, const text::Language& say) {
  const std::initializer_list<text::Arg> counts = {
      {"done", std::to_string(tally.done)},
      {"failed", std::to_string(tally.failed)},
      {"running", std::to_string(tally.running)},
      {"interrupted", std::to_string(tally.interrupted)}};
  // Translators: the station's tally, each word followed by how many pads are so.
  if (tally.interrupted > 0) {
    return say(Msg("done {done}, failed {failed}, running {running}, interrupted {interrupted}"),
               counts);
  }
  return say(Msg("done {done}, failed {failed}, running {running}"), counts);
}

std::string FitToColumns(std::string line, std::size_t columns) {
  constexpr std::string_view kCut = "...";
  if (columns <= 1 || text::DisplayWidth(line) < columns) return line;
  if (columns - 1 <= kCut.size()) return std::string(Fit(line, columns - 1));
  return std::string(Fit(line, columns - 1 - kCut.size())) + std::string(kCut);
}

void StationDisplay::Event(const std::string& port, const std::string& text,
                           const StationTally* tally, std::optional<double> elapsedSeconds) {
  if (terminal_) return;
  const std::initializer_list<text::Arg> args = {
      {"port", port},
      {"time", elapsedSeconds ? Seconds1(*elapsedSeconds, say_) : std::string()},
      {"event", text},
      {"tally", tally != nullptr ? TallyText(*tally, say_) : std::string()}};
  // Translators: one line of the station's account; {time} is the pad's time since its update
  // started, {tally} the station's tally.
  if (elapsedSeconds && tally != nullptr) {
    stream_ << say_(Msg("{port}: {time}: {event} [{tally}]"), args);
  } else if (elapsedSeconds) {
    stream_ << say_(Msg("{port}: {time}: {event}"), args);
  } else if (tally != nullptr) {
    stream_ << say_(Msg("{port}: {event} [{tally}]"), args);
  } else {
    stream_ << say_(Msg("{port}: {event}"), args);
  }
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
  // Translators: the headings of the station's table, in capitals where the script has them.
  const std::string portTitle = say_(Msg("PORT"));
  const std::string stateTitle = say_(Msg("STATE"));
  const std::string timeTitle = say_(Msg("TIME"));
  const std::string resultTitle = say_(Msg("RESULT"));
  // PORT takes what its widest port needs, so that RESULT has the rest; a language whose words
  // are longer widens STATE and TIME.
  std::size_t portWidth = text::DisplayWidth(portTitle);
  for (const StationRow& row : rows) portWidth = std::max(portWidth, text::DisplayWidth(row.port));
  portWidth += kGap;
  std::size_t stateWidth = std::max(kStateWidth, text::DisplayWidth(stateTitle) + kGap);
  for (const StationRow& row : rows)
    stateWidth = std::max(stateWidth, text::DisplayWidth(StateLabel(row, say_)) + kGap);
  const std::size_t timeWidth = std::max(kTimeWidth, text::DisplayWidth(timeTitle) + kGap);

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
  line(Column(portTitle, portWidth) + Column(stateTitle, stateWidth) +
       Column(timeTitle, timeWidth) + resultTitle);
  for (const StationRow& row : rows) {
    line(Column(row.port, portWidth) + Column(StateLabel(row, say_), stateWidth) +
         Column(Seconds1(row.seconds, say_), timeWidth) + row.result);
  }
  line("");
  line(TallyText(tally, say_));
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
    if (NotUpdated(row)) portWidth = std::max(portWidth, text::DisplayWidth(row.port));
  stream_ << say_(text::MsgPlural("{count} pad was not updated:", "{count} pads were not updated:"),
                  static_cast<unsigned long>(count))
          << '\n';
  for (const StationRow& row : rows) {
    if (!NotUpdated(row)) continue;
    stream_ << "  " << Column(row.port, portWidth + kGap) << row.result << '\n';
  }
  stream_ << std::flush;
}

}  // namespace padwright::cli
