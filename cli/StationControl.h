// How a running station is told to end: the first interrupt lets the running updates finish and
// starts no new ones; the second also stops them at the next chunk boundary, without starting
// the firmware. SIGINT and SIGTERM arrive through a signalfd that the station's loop looks at,
// so no signal handler and no global state are involved.
#pragma once

#include <atomic>

#include "isp/StopRequest.h"

namespace padwright::cli {

class StationControl {
 public:
  StationControl() = default;
  ~StationControl();
  StationControl(const StationControl&) = delete;
  StationControl& operator=(const StationControl&) = delete;

  // One interrupt: the first finishes, the second stops.
  void Interrupt();
  bool finishing() const { return level_.load() >= 1; }
  bool stopping() const { return level_.load() >= 2; }
  const StopRequest& stopRequest() const { return stop_; }

  // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread started after it)
  // and takes them from a signalfd instead. Call before any thread starts. False when the
  // descriptor cannot be had; the signals then keep their default action.
  bool WatchSignals();
  // Takes the signals that came since the last look; each one is an Interrupt().
  void PollSignals();

 private:
  std::atomic<int> level_{0};
  StopRequest stop_;
  int signalFd_ = -1;
};

}  // namespace padwright::cli
