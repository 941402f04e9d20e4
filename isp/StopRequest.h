// A request to stop a run early, set from outside the engine (a signal handler, another thread)
// and looked at by the engine at its safe points: before the connect sequence, before
// programming and between two packets of the image.
#pragma once

#include <atomic>

namespace padwright {

class StopRequest {
 public:
  // Safe to call from a signal handler: one lock-free store.
  void Request() { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> requested_{false};
};

}  // namespace padwright
