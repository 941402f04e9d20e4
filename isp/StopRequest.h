// A request to stop a run early, set from outside the engine (a signal handler, another thread)
// and looked at by the engine at its safe points: before the connect sequence, before
// programming and between two packets of the image. It counts the requests, for a front that
// answers a repeated request differently from the first (the station finishes its running
// updates on the first and stops them on the second).
#pragma once

#include <atomic>

namespace padwright {

class StopRequest {
 public:
  // Safe to call from a signal handler: one lock-free store.
  void Request() { requests_.fetch_add(1, std::memory_order_relaxed); }
  bool requested() const { return requests() > 0; }
  // How many times it was requested so far.
  int requests() const { return requests_.load(std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<int>::is_always_lock_free);
  std::atomic<int> requests_{0};
};

}  // namespace padwright
