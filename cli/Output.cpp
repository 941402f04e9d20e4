/*
 * Shows progress as a bar redrawn in place on a terminal, or as a plain line per ten percent
 * reached elsewhere. Update stores the percentage and the time estimate, and Draw builds the line
 * from these stored values, so Redraw and Note can repeat it at any time. Once Draw has left the
 * cursor on the bar's line, that line counts as open until Finish ends it.
 */
#include "cli/Output.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "text/DisplayWidth.h"
#include "text/Message.h"

namespace padwright::cli {

bool TerminalTakesEscapes(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

ProgressDisplay::ProgressDisplay(std::ostream& stream, Style style)
    : stream_(stream), style_(std::move(style)) {
  if (style_.now) start_ = style_.now();
}

std::string ProgressDisplay::Elapsed() const {
  if (!style_.now) return {};
  // The unsigned difference stays right when the millisecond counter wraps past zero. 75,400 ms
  // give 75 seconds, shown as "1:15".
  const std::uint32_t seconds = (style_.now() - start_) / 1000;
  char text[24];
  std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  return text;
}

std::string ProgressDisplay::Remaining() const {
  if (!remainingMs_ || !style_.now) return {};
  // Counts the estimate down from the moment it was told and stops at zero. An estimate of 5,200
  // ms told 1,000 ms ago leaves 4,200, rounded up to "0:05", so "0:00" appears only when nothing
  // is left.
  const std::uint32_t since = style_.now() - remainingAt_;
  const std::uint32_t left = *remainingMs_ > since ? *remainingMs_ - since : 0;
  const std::uint32_t seconds = (left + 999) / 1000;
  char time[24];
  std::snprintf(time, sizeof time, "%u:%02u", seconds / 60, seconds % 60);
  // Translators: the time the update still needs, {time} as "0:05".
  return style_.say(text::Msg("{time} left"), {{"time", time}});
}

void ProgressDisplay::Update(int percent, std::optional<std::uint32_t> remainingMs) {
  percent = std::clamp(percent, 0, 100);
  if (remainingMs && style_.now) {
    remainingMs_ = remainingMs;
    remainingAt_ = style_.now();
  } else if (!remainingMs) {
    remainingMs_.reset();
  }
  // The estimate is already stored at this point, so an unchanged percentage draws nothing now but
  // the next Redraw shows the new time.
  if (percent == percent_ || style_.quiet) return;
  percent_ = percent;
  if (style_.terminal) {
    Draw();
    return;
  }
  // Rounds down to a step: 47 gives 40. A jump from 38 to 61 writes only the line for 60, and a
  // percentage that falls back writes none.
  const int reached = percent / kLineStep * kLineStep;
  if (reached > lastLine_) {
    lastLine_ = reached;
    const text::Arg percentage{"percent", std::to_string(reached)};
    // Translators: {percent}% is how much of the image has been written, "40%".
    stream_ << (style_.simulated
                    ? style_.say(text::Msg("progress {percent}% (simulated)"), {percentage})
                    : style_.say(text::Msg("progress {percent}%"), {percentage}))
            << '\n'
            << std::flush;
  }
}

void ProgressDisplay::Redraw() {
  if (style_.quiet || !style_.terminal || percent_ < 0) return;
  Draw();
}

void ProgressDisplay::Draw() {
  const int columns = style_.columns ? style_.columns() : kDefaultColumns;
  std::string number = std::to_string(percent_) + "%";
  // Pads to four characters, "  7%" or "100%", so the text behind the bar does not shift as the
  // number grows.
  number.insert(0, 4 - std::min<std::size_t>(4, number.size()), ' ');
  std::string elapsed = Elapsed();
  if (const std::string left = Remaining(); !left.empty() && !elapsed.empty()) {
    elapsed += ", " + left;
  }
  const std::string bare = std::to_string(percent_) + "%";
  std::string line = "\r";
  if (columns < kNarrowColumns) {
    line += bare;
  } else {
    const std::string updating = style_.simulated ? style_.say(text::Msg("Updating (simulated)"))
                                                  : style_.say(text::Msg("Updating"));
    const std::string head = updating + " [";
    const std::string tail = "] " + number + (elapsed.empty() ? "" : "  " + elapsed);
    // The last column stays free: a terminal that wraps there would start a new line.
    const int room =
        columns - 1 - static_cast<int>(text::DisplayWidth(head) + text::DisplayWidth(tail));
    // With 80 columns, "Updating [" takes 10 and "]  47%  1:15" takes 12, which leaves 57, so the
    // bar gets its full 40 with 18 of them filled. A long translation can push the room below 10
    // or even below zero; the line then goes without a bar.
    const int width = std::min(kBarWidth, room);
    if (width >= 10) {
      const int filled = percent_ * width / 100;
      line += head + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(width - filled), '.') + tail;
    } else {
      line +=
          style_.say(text::Msg("Updating")) + " " + bare + (elapsed.empty() ? "" : "  " + elapsed);
    }
  }
  // Erases to the end of the line, since the previous line may have been longer.
  stream_ << line << "\x1b[K" << std::flush;
  barOpen_ = true;
}

void ProgressDisplay::Note(std::string_view text) {
  if (style_.quiet) return;
  if (style_.terminal && barOpen_) {
    // The note takes the bar's line and the bar is drawn again below it, so it stays last.
    stream_ << "\r\x1b[K" << text << '\n';
    Draw();
    return;
  }
  stream_ << text << '\n' << std::flush;
}

// Does nothing when no bar is open, so the destructor may call it again after an explicit Finish.
void ProgressDisplay::Finish() {
  if (!barOpen_) return;
  stream_ << '\n' << std::flush;
  barOpen_ = false;
}

}  // namespace padwright::cli
