// Where a command writes: its result on `out`, diagnostics on `err`, and its progress as a bar
// on a terminal or as plain lines elsewhere.
#pragma once

#include <ostream>
#include <string_view>

namespace padwright::cli {

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
};

// Progress from 0 to 100 percent. On a terminal one line is redrawn in place; elsewhere a line
// is written each time another 10 percent is reached. Notes go on lines of their own, above the
// bar.
class ProgressDisplay {
 public:
  static constexpr int kBarWidth = 40;
  static constexpr int kLineStep = 10;

  ProgressDisplay(std::ostream& stream, bool terminal) : stream_(stream), terminal_(terminal) {}
  ~ProgressDisplay() { Finish(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void Update(int percent);
  void Note(std::string_view text);
  // Ends the bar's line, so what follows starts on a fresh one.
  void Finish();

  int percent() const { return percent_; }

 private:
  void Draw();

  std::ostream& stream_;
  bool terminal_;
  int percent_ = -1;
  int lastLine_ = -1;  // the last multiple of kLineStep written as a line
  bool barOpen_ = false;
};

}  // namespace padwright::cli
