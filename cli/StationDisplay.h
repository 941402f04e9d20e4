// What the station shows: on a terminal a table redrawn in place, one row per port (state,
// progress, time, result) with the tally below it; elsewhere one line per event, each with the
// pad's time since its update started and each finished pad's line with the tally. At the end,
// every pad that was not updated is listed with its whole reason, and a record that could not be
// written (the log, the CSV summary) is said where the bench looks: in the table, or as a line.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "text/Language.h"

namespace padwright::cli {

struct StationTally {
  std::size_t done = 0;         // pads updated and back
  std::size_t failed = 0;       // pads whose update failed
  std::size_t running = 0;      // updates in progress
  std::size_t interrupted = 0;  // updates stopped by a second Ctrl-C (not failures of the pad)
};

struct StationRow {
  std::string port;
  // "connecting", "writing", "checking", "done", "failed", "interrupted" (stopped by the second
  // Ctrl-C: the pad stays in update mode, nothing is wrong with it)
  std::string state;
  int percent = 0;     // of the image written
  std::string result;  // the outcome and its reason once finished
  double seconds = 0;  // since the update started, or how long it took
};

class StationDisplay {
 public:
  // On a terminal every line of the table is cut to the terminal's width (`columns`, asked at
  // each draw; empty: kDefaultColumns), so that it takes one line on the screen and the next draw
  // lands on the previous one. `terminal` is false for a terminal that takes no escape sequences
  // (TERM=dumb), which gets the event lines.
  // `say`: the language of the headings, the states, the tally and the times.
  StationDisplay(std::ostream& stream, bool terminal, std::function<int()> columns,
                 text::Language say = {})
      : stream_(stream), terminal_(terminal), columns_(std::move(columns)), say_(say) {}

  static constexpr std::size_t kDefaultColumns = 80;
  // The columns before RESULT: PORT as wide as the longest port (at least its title), then
  // STATE and TIME of these widths (or wider, where a language's words need it).
  static constexpr std::size_t kStateWidth = 14;
  static constexpr std::size_t kTimeWidth = 9;

  bool terminal() const { return terminal_; }
  // Without a terminal: one line for the event, "PORT: text", with the pad's time since its
  // update started when given ("PORT: 2.4 s: text") and the tally when given. On a terminal
  // events show in the table.
  void Event(const std::string& port, const std::string& text, const StationTally* tally,
             std::optional<double> elapsedSeconds = std::nullopt);
  // On a terminal: the table drawn again over the previous one, with `status` under the tally
  // and the last warning under that.
  void Draw(const std::vector<StationRow>& rows, const StationTally& tally,
            const std::string& status);
  // Something the bench must know that is not one pad's, such as a record that could not be
  // written. On a terminal it stays under the table from the next draw on (the latest one);
  // elsewhere it is a line of its own at once, "station: text".
  void Warn(const std::string& text);
  // After the last draw: every pad among `rows` that failed or was interrupted, with its whole
  // result (never cut), under a heading; nothing when every pad was updated.
  void Summary(const std::vector<StationRow>& rows);

 private:
  std::ostream& stream_;
  bool terminal_;
  std::function<int()> columns_;
  text::Language say_;
  std::size_t drawnLines_ = 0;
  std::string warning_;
};

std::string TallyText(const StationTally& tally, const text::Language& say = {});

// A line as the table shows it on a terminal `columns` wide: a line that would reach the last
// column (which wraps on some terminals) is cut to columns - 1 columns, its end "...", between
// characters.
std::string FitToColumns(std::string line, std::size_t columns);

}  // namespace padwright::cli
