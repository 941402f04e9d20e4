// What the station shows: on a terminal a table redrawn in place, one row per port (state,
// progress, result, time) with the tally below it; elsewhere one line per event, each finished
// pad's line with the tally.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace padwright::cli {

struct StationTally {
  std::size_t done = 0;     // pads updated and back
  std::size_t failed = 0;   // pads whose update failed
  std::size_t running = 0;  // updates in progress
};

struct StationRow {
  std::string port;
  std::string state;   // "connecting", "writing", "checking", "done", "failed", "left"
  int percent = 0;     // of the image written
  std::string result;  // the outcome and its reason once finished
  double seconds = 0;  // since the update started, or how long it took
};

class StationDisplay {
 public:
  // On a terminal every line of the table is cut to the terminal's width (`columns`, asked at
  // each draw; empty: kDefaultColumns), so that it takes one line on the screen and the next draw
  // lands on the previous one.
  StationDisplay(std::ostream& stream, bool terminal, std::function<int()> columns)
      : stream_(stream), terminal_(terminal), columns_(std::move(columns)) {}

  static constexpr std::size_t kDefaultColumns = 80;

  bool terminal() const { return terminal_; }
  // Without a terminal: one line for the event. On a terminal events show in the table.
  void Event(const std::string& port, const std::string& text, const StationTally* tally);
  // On a terminal: the table drawn again over the previous one, with `status` under the tally.
  void Draw(const std::vector<StationRow>& rows, const StationTally& tally,
            const std::string& status);

 private:
  std::ostream& stream_;
  bool terminal_;
  std::function<int()> columns_;
  std::size_t drawnLines_ = 0;
};

std::string TallyText(const StationTally& tally);

}  // namespace padwright::cli
