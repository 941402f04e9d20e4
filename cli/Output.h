// Where a command writes and how much: its result on `out` (the human line or the JSON object),
// everything else on `err` (progress, notes, warnings, the reasons of failures), and its progress
// as a bar on a terminal or as plain lines elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "text/Language.h"

namespace padwright::cli {

class Interruption;

enum class Verbosity { Quiet, Normal, Verbose };

// Whether a terminal of this TERM takes the escape sequences a bar or a table redrawn in place
// needs (erase the line, move the cursor up). An unset or empty TERM and "dumb" (an editor's
// shell buffer, a plain serial console) do not: such a terminal is written to as a file is, one
// line per event.
bool TerminalTakesEscapes(const char* term);

struct Console {
  std::ostream& out;
  std::ostream& err;
  // Whether each stream is a terminal that the command may draw on: a terminal that takes no
  // escape sequences (TerminalTakesEscapes) counts as none.
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  Verbosity verbosity = Verbosity::Normal;
  // The width of the terminal on `err` now (measured again after a resize); empty: 80 columns.
  std::function<int()> columns = {};
  // The same for `out`.
  std::function<int()> outColumns = {};
  // Ctrl-C and SIGTERM (nullptr: the command is never asked to stop).
  Interruption* interruption = nullptr;
  // A last word on a command's result before it is printed: a non-empty reason turns the result
  // into an error (a replay whose run left the recorded trace).
  std::function<std::string(const text::Language&)> lastWord = {};
  // The language of the human output (the JSON output is English, for scripts).
  text::Language language = {};
};

// Progress from 0 to 100 percent with the time since it started. On a terminal one line is
// redrawn in place, as wide as the terminal allows (a bare percentage on a very narrow one);
// elsewhere a line is written each time another 10 percent is reached. Notes go on lines of
// their own, above the bar. A quiet display shows nothing.
class ProgressDisplay {
 public:
  static constexpr int kBarWidth = 40;
  static constexpr int kLineStep = 10;
  static constexpr int kDefaultColumns = 80;
  static constexpr int kNarrowColumns = 30;  // below this only the percentage is shown

  struct Style {
    bool terminal = false;
    bool quiet = false;
    bool simulated = false;              // "Updating (simulated)"
    text::Language say;                  // the person's language
    std::function<int()> columns = {};   // empty: kDefaultColumns
    std::function<std::uint32_t()> now;  // milliseconds, for the elapsed time; empty: none
  };

  ProgressDisplay(std::ostream& stream, Style style);
  ~ProgressDisplay() { Finish(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // The percentage and, once it can be told, the time the run still needs.
  void Update(int percent, std::optional<std::uint32_t> remainingMs = std::nullopt);
  // Draws the line again (on a terminal), so its clock shows the time now.
  void Redraw();
  void Note(std::string_view text);
  // Ends the bar's line, so what follows starts on a fresh one.
  void Finish();

  int percent() const { return percent_; }
  bool barOpen() const { return barOpen_; }

 private:
  void Draw();
  std::string Elapsed() const;
  std::string Remaining() const;

  std::ostream& stream_;
  Style style_;
  std::uint32_t start_ = 0;
  int percent_ = -1;
  std::optional<std::uint32_t> remainingMs_;
  std::uint32_t remainingAt_ = 0;  // when remainingMs_ was told
  int lastLine_ = -1;              // the last multiple of kLineStep written as a line
  bool barOpen_ = false;
};

}  // namespace padwright::cli
