#include "cli/Output.h"

#include <algorithm>
#include <string>

namespace padwright::cli {

void ProgressDisplay::Update(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == percent_) return;
  percent_ = percent;
  if (terminal_) {
    Draw();
    return;
  }
  const int reached = percent / kLineStep * kLineStep;
  if (reached > lastLine_) {
    lastLine_ = reached;
    stream_ << "progress " << reached << "%\n" << std::flush;
  }
}

void ProgressDisplay::Draw() {
  const int filled = percent_ * kBarWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  std::string line = "\rUpdating [" + bar + "] ";
  const std::string number = std::to_string(percent_);
  line.append(3 - std::min<std::size_t>(3, number.size()), ' ');
  line += number + "%";
  stream_ << line << std::flush;
  barOpen_ = true;
}

void ProgressDisplay::Note(std::string_view text) {
  if (terminal_ && barOpen_) {
    // The note takes the bar's line and the bar is drawn again below it, so it stays last.
    stream_ << "\r\x1b[K" << text << '\n';
    Draw();
    return;
  }
  stream_ << text << '\n' << std::flush;
}

void ProgressDisplay::Finish() {
  if (!barOpen_) return;
  stream_ << '\n' << std::flush;
  barOpen_ = false;
}

}  // namespace padwright::cli
