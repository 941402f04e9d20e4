// How far an update run has come, declared once as the run's weighted steps. Every front reads
// its own view of the same state: the window its progress bar's position, the command line a
// percentage and the time left, the station its column.
//
// The bar runs from 0 to kBarMaximum. Opening the loader puts it at 1; the connect sequence moves
// it to marks of its own (2 to 14); programming starts at 15, its synchronisation and first
// packet take it to 18, then it moves one step per chunk acknowledged and back one for a chunk
// asked again, never beyond kBarCap; the end of the run adds one step. The percentage weighs the
// steps by how long they take: the connect sequence a little, the image by the bytes written,
// ending the session and the judgement one point each.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "common/Milliseconds.h"

namespace padwright {

enum class RunStep { Connect, Program, Finish, Judge, Done };

struct RunStepWeight {
  RunStep step;
  int percent;  // its share of the whole run
};

// The weights, in the order a run takes the steps; they add up to 100.
inline constexpr std::array<RunStepWeight, 4> kRunStepWeights{{
    {RunStep::Connect, 3},
    {RunStep::Program, 95},
    {RunStep::Finish, 1},
    {RunStep::Judge, 1},
}};

class RunProgress {
 public:
  // The bar's range, and the highest position programming moves it to (one more step follows).
  static constexpr int kBarMaximum = 550;
  static constexpr int kBarCap = 539;
  // Where programming begins on the bar and where the connect sequence's marks end.
  static constexpr int kBarConnected = 15;
  static constexpr int kBarLastConnectMark = 14;

  // ---- what a front reads --------------------------------------------------------------------
  RunStep step() const { return step_; }
  int barPosition() const { return bar_; }
  // How far a drawn bar may go: the bar's position, but while the image is written never further
  // than the share of it written so far (one step a chunk runs ahead of the bytes once an image
  // has more chunks than the bar has steps), and after a failed write where it stopped.
  int barShown() const { return std::min(bar_, shownLimit_); }
  std::uint32_t bytesWritten() const { return bytesWritten_; }
  std::uint32_t bytesTotal() const { return bytesTotal_; }
  // 0 to 100 over the weighted steps; 100 only once the judgement found the pad back.
  int percent() const;
  // The time programming still needs at `nowMs` (the run's clock), from the rate so far; nothing
  // before enough of the image is out to tell, or outside programming.
  std::optional<Milliseconds> remaining(std::uint32_t nowMs) const;

  // ---- what the run sets ---------------------------------------------------------------------
  // A new run: the loader is open, the bar at 1.
  void Begin();
  // A mark of the connect sequence (2 to 14).
  void ConnectMark(int position);
  // Programming begins (the bar at 15) with an image of `total` bytes, at `nowMs`.
  void BeginProgramming(std::uint32_t total, std::uint32_t nowMs);
  // One of programming's own steps before the chunks (synchronisation, first packet out, its
  // reply): the bar one on.
  void ProgramMark();
  // A chunk acknowledged (+1, capped) or asked again (-1), with the bytes handed over so far.
  void Chunk(int direction, std::uint32_t written, std::uint32_t nowMs);
  // The bytes handed over so far, without moving the bar.
  void Written(std::uint32_t written, std::uint32_t nowMs);
  // The session has ended: the bar one step on. After a verified image the judgement comes next;
  // after a failure the percentage stays where the run stopped.
  void Finished(bool programmed);
  // The judgement found the pad back: 100 %.
  void Judged();

 private:
  RunStep step_ = RunStep::Connect;
  int bar_ = 0;
  std::uint32_t bytesWritten_ = 0;
  std::uint32_t bytesTotal_ = 0;
  std::uint32_t programStartMs_ = 0;
  std::uint32_t lastWriteMs_ = 0;
  int shownLimit_ = kBarMaximum;
};

}  // namespace padwright
