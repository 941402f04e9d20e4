/*
 * Turns the marks and byte counts of a run into a bar position, a percentage and a time left. The
 * setters store the step, the bar, the bytes and the clock readings; percent and remaining work
 * their answers out from these on each call. Begin comes first because it resets everything, and
 * BeginProgramming must precede the writes because it sets the total and the start time they are
 * measured against.
 */
#include "isp/RunProgress.h"

#include <algorithm>

namespace padwright {

namespace {

constexpr int WeightOf(RunStep step) {
  for (const RunStepWeight& w : kRunStepWeights)
    if (w.step == step) return w.percent;
  return 0;
}

// The share of the steps before `step`.
constexpr int WeightBefore(RunStep step) {
  int sum = 0;
  for (const RunStepWeight& w : kRunStepWeights) {
    if (w.step == step) break;
    sum += w.percent;
  }
  return sum;
}

// Done is not in the table, so the loop runs to its end and adds 3 + 95 + 1 + 1.
static_assert(WeightBefore(RunStep::Done) == 100, "the steps' weights add up to the whole run");

// The rate is told only once this share of the image is out, or this long has passed.
constexpr std::uint32_t kEstimateAfterPermille = 20;
constexpr std::uint32_t kEstimateAfterMs = 1000;

}  // namespace

int RunProgress::percent() const {
  switch (step_) {
    case RunStep::Connect: {
      // Position 1 counts as 0 marks and position 14 as 13, so the step ends at 3 * 13 / 13 = 3,
      // where Program starts.
      const int marks = std::clamp(bar_ - 1, 0, kBarLastConnectMark - 1);
      return WeightOf(RunStep::Connect) * marks / (kBarLastConnectMark - 1);
    }
    case RunStep::Program: {
      // Half an image gives 95 / 2 = 47, so 50 in all.
      const std::uint64_t share =
          bytesTotal_ == 0 ? 0
                           : std::uint64_t{static_cast<unsigned>(WeightOf(RunStep::Program))} *
                                 bytesWritten_ / bytesTotal_;
      return WeightBefore(RunStep::Program) + static_cast<int>(share);
    }
    case RunStep::Finish:
    case RunStep::Judge:
    case RunStep::Done:
      return WeightBefore(step_);
  }
  return 0;
}

std::optional<Milliseconds> RunProgress::remaining(std::uint32_t nowMs) const {
  if (step_ != RunStep::Program || bytesWritten_ == 0 || bytesTotal_ == 0) return std::nullopt;
  const std::uint32_t spent = lastWriteMs_ - programStartMs_;
  // Either limit is enough to give an estimate: 2 % of the image or one second.
  if (std::uint64_t{bytesWritten_} * 1000 < std::uint64_t{bytesTotal_} * kEstimateAfterPermille &&
      spent < kEstimateAfterMs) {
    return std::nullopt;
  }
  const std::uint64_t left = bytesTotal_ - std::min(bytesWritten_, bytesTotal_);
  // With 2000 of 10000 bytes out in 4000 ms, the 8000 left need 16000 ms; asked 1500 ms after that
  // write, the answer is 14500.
  const std::uint64_t estimate = std::uint64_t{spent} * left / bytesWritten_;
  // The estimate was made at the last write; the time since counts against it.
  const std::uint32_t since = nowMs - lastWriteMs_;
  return static_cast<Milliseconds>(estimate > since ? estimate - since : 0);
}

void RunProgress::Begin() {
  *this = RunProgress{};
  bar_ = 1;
}

void RunProgress::ConnectMark(int position) {
  step_ = RunStep::Connect;
  bar_ = position;
}

void RunProgress::BeginProgramming(std::uint32_t total, std::uint32_t nowMs) {
  step_ = RunStep::Program;
  bar_ = kBarConnected;
  shownLimit_ = kBarMaximum;
  bytesWritten_ = 0;
  bytesTotal_ = total;
  programStartMs_ = nowMs;
  lastWriteMs_ = nowMs;
}

void RunProgress::ProgramMark() {
  ++bar_;
}

void RunProgress::Chunk(int direction, std::uint32_t written, std::uint32_t nowMs) {
  // Steps lost at the cap are not remembered: a resend at 539 goes back to 538.
  bar_ = direction > 0 ? std::min(bar_ + 1, kBarCap) : bar_ - 1;
  Written(written, nowMs);
}

void RunProgress::Written(std::uint32_t written, std::uint32_t nowMs) {
  bytesWritten_ = written;
  lastWriteMs_ = nowMs;
  // The first packet's three marks, then the rest of the bar by the bytes.
  constexpr int kFirstPacketDone = kBarConnected + 3;
  if (bytesTotal_ > 0) {
    // Half the image gives 18 + 521 / 2 = 278.
    shownLimit_ = kFirstPacketDone + static_cast<int>(std::uint64_t{kBarCap - kFirstPacketDone} *
                                                      std::min(written, bytesTotal_) / bytesTotal_);
  }
}

void RunProgress::Finished(bool programmed) {
  ++bar_;
  // After a failure the step and the limit stay, so the drawn bar cannot pass the bytes written.
  if (programmed) {
    step_ = RunStep::Judge;
    shownLimit_ = kBarMaximum;
  }
}

void RunProgress::Judged() {
  step_ = RunStep::Done;
}

}  // namespace padwright
