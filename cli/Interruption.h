// What a command needs to know about being asked to stop (Ctrl-C, SIGTERM): the stop request the
// engine looks at, a wake-up raised at the same moment (for the waits that block in the OS),
// and, while the image is being written, what a second request ends the
// process with at once.
#pragma once

#include <string>

#include "cli/WakeEvent.h"
#include "isp/StopRequest.h"

namespace padwright::cli {

class Interruption {
 public:
  virtual ~Interruption() = default;

  virtual const StopRequest& stop() const = 0;
  // Raised from the first request on and stays raised.
  virtual WakeEvent::Handle wakeHandle() const = 0;

  // While armed, the first request also prints `warning` on stderr at once, and a second one
  // writes `out` and `err` and ends the process with `exitCode` without waiting for the packet
  // in flight. The texts are kept until Disarm.
  virtual void ArmImmediateStop(std::string warning, std::string out, std::string err,
                                int exitCode) = 0;
  virtual void Disarm() = 0;

  // From now on every request also raises `wake` (nullptr: no more), so a waiter that drains it
  // wakes once per request rather than finding wakeHandle() raised for ever.
  virtual void ForwardRequests(const WakeEvent* wake) = 0;
};

}  // namespace padwright::cli
