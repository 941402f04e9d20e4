// The pad's loader behind a hidraw node, answering on the timing model of its full-speed
// interrupt endpoints: a request is taken at the next 1 ms OUT frame boundary after it arrives,
// processed (the emulated loader's own processing time), and its reply queued at the first IN
// frame boundary after that which no other reply has taken. A thread of its own queues the
// replies at their time, so the program's write() returns at once as it would on a real device.
// What benchmarks measure an updater against: every updater meets the same device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "hid/DeviceServices.h"
#include "sim/EmulatedLoader.h"
#include "testing/HidrawTestbed.h"

namespace padwright::testing {

class TimedLoader {
 public:
  using Clock = std::chrono::steady_clock;

  // `onRun`: called once on the loader's own thread after it was told to start the firmware.
  explicit TimedLoader(std::function<void()> onRun = {}, sim::LoaderConfig config = {});
  ~TimedLoader();
  TimedLoader(const TimedLoader&) = delete;
  TimedLoader& operator=(const TimedLoader&) = delete;

  // The write handler, on umockdev's worker thread (or the direct node's own).
  void OnWrite(EmulatedHidraw& device, std::span<const std::uint8_t> report);

  void ResetFigures();
  std::uint64_t answered();
  // Arrival of each request to its reply's queueing, summed as the emulator measured it.
  std::uint64_t roundTripUs();
  // When the first request of the session arrived, and the request to start the firmware: the
  // update as the device saw it. Nothing before they came.
  std::optional<Clock::time_point> firstRequestAt();
  std::optional<Clock::time_point> runRequestAt();
  std::uint64_t requests();
  // The host's turnaround: from a reply handed to the host to the next request's arrival, one
  // figure (microseconds) per request that followed a reply. Whether a request catches the next
  // frame depends on it alone; the update's time shows it only where it crosses a frame edge.
  std::vector<std::uint32_t> turnaroundsUs();

 private:
  struct Pending {
    std::uint64_t dueUs;
    std::uint64_t arrivedUs;
    Report reply;
    EmulatedHidraw* device;
  };

  std::uint64_t NowUs() const;
  void Deliver();

  const Clock::time_point origin_;
  std::function<void()> onRun_;
  std::mutex mutex_;
  std::condition_variable changed_;
  sim::EmulatedLoader loader_;
  std::deque<Pending> pending_;
  std::uint64_t busyUntilUs_ = 0;
  std::uint64_t lastInFrameUs_ = 0;
  std::uint64_t answered_ = 0;
  std::uint64_t roundTripUs_ = 0;
  std::uint64_t requests_ = 0;
  // When the last reply was handed to the host, until a request follows it.
  std::optional<std::uint64_t> repliedUs_;
  std::vector<std::uint32_t> turnaroundsUs_;
  std::optional<Clock::time_point> firstRequest_;
  std::optional<Clock::time_point> runRequest_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace padwright::testing
