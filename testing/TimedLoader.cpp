/*
 * Models request and reply timing in microseconds since construction. OnWrite runs the loader at
 * once but only computes when the reply is due and queues it; Deliver, on the object's own thread,
 * sleeps until then and hands it to the device. Both sides and the getters share state under
 * mutex_, and changed_ wakes the thread for a new reply, a run request or the stop.
 */
#include "testing/TimedLoader.h"

#include <algorithm>
#include <utility>

namespace padwright::testing {

namespace {

constexpr std::uint64_t kFrameUs = 1000;

}  // namespace

TimedLoader::TimedLoader(std::function<void()> onRun, sim::LoaderConfig config)
    : origin_(Clock::now()),
      onRun_(std::move(onRun)),
      loader_(config),
      thread_([this] { Deliver(); }) {}

TimedLoader::~TimedLoader() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Replies still pending are dropped, since Deliver checks stop_ first.
  thread_.join();
}

void TimedLoader::OnWrite(EmulatedHidraw& device, std::span<const std::uint8_t> report) {
  const std::lock_guard lock(mutex_);
  const Clock::time_point arrived = Clock::now();
  // Read under the lock, so it cannot precede repliedUs_ and the unsigned subtraction below cannot
  // wrap.
  const std::uint64_t arrivedUs = NowUs();
  if (!firstRequest_) firstRequest_ = arrived;
  ++requests_;
  if (repliedUs_) {
    turnaroundsUs_.push_back(static_cast<std::uint32_t>(arrivedUs - *repliedUs_));
    repliedUs_.reset();
  }
  // Arrival at 2300 is taken at 3000, arrival at exactly 3000 at 4000, or later if the loader is
  // still busy.
  const std::uint64_t takenUs = std::max((arrivedUs / kFrameUs + 1) * kFrameUs, busyUntilUs_);
  const bool wasRunning = loader_.runRequested();
  const std::optional<Report> reply = loader_.OnRequest(report);
  busyUntilUs_ = takenUs + loader_.lastProcessingUs();
  if (!wasRunning && loader_.runRequested()) {
    runRequest_ = arrived;
    changed_.notify_all();
  }
  if (!reply) return;
  // Busy until 3250 gives 4000, or 5000 if the previous reply already holds 4000. Due times thus
  // strictly rise, and pending_ stays sorted.
  const std::uint64_t dueUs =
      std::max((busyUntilUs_ / kFrameUs + 1) * kFrameUs, lastInFrameUs_ + kFrameUs);
  lastInFrameUs_ = dueUs;
  // The device must outlive its pending replies, as only its pointer is kept.
  pending_.push_back({dueUs, arrivedUs, *reply, &device});
  changed_.notify_all();
}

// A reply awaiting its next request still yields a turnaround afterwards.
void TimedLoader::ResetFigures() {
  const std::lock_guard lock(mutex_);
  answered_ = 0;
  roundTripUs_ = 0;
  turnaroundsUs_.clear();
}

std::uint64_t TimedLoader::answered() {
  const std::lock_guard lock(mutex_);
  return answered_;
}

std::uint64_t TimedLoader::roundTripUs() {
  const std::lock_guard lock(mutex_);
  return roundTripUs_;
}

std::optional<TimedLoader::Clock::time_point> TimedLoader::firstRequestAt() {
  const std::lock_guard lock(mutex_);
  return firstRequest_;
}

std::optional<TimedLoader::Clock::time_point> TimedLoader::runRequestAt() {
  const std::lock_guard lock(mutex_);
  return runRequest_;
}

std::uint64_t TimedLoader::requests() {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::uint32_t> TimedLoader::turnaroundsUs() {
  const std::lock_guard lock(mutex_);
  return turnaroundsUs_;
}

std::uint64_t TimedLoader::NowUs() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin_).count());
}

void TimedLoader::Deliver() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (loader_.runRequested() && onRun_) {
      // Moved out and cleared so it runs once, and unlocked so it may call the getters; replies
      // wait until it returns.
      const std::function<void()> onRun = std::move(onRun_);
      onRun_ = nullptr;
      lock.unlock();
      onRun();
      lock.lock();
      continue;
    }
    if (pending_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const Pending next = pending_.front();
    const auto due = origin_ + std::chrono::microseconds(next.dueUs);
    if (Clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    pending_.pop_front();
    next.device->QueueReport(next.reply);
    ++answered_;
    const std::uint64_t repliedUs = NowUs();
    roundTripUs_ += repliedUs - next.arrivedUs;
    repliedUs_ = repliedUs;
  }
}

}  // namespace padwright::testing
