// A request from outside a run to stop it at the next chunk boundary (a second Ctrl-C, a bench
// being shut down). Set from any thread or a signal handler; the engine only reads it.
#pragma once

#include <atomic>

namespace padwright {

class StopRequest {
 public:
  void Request() { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

}  // namespace padwright
