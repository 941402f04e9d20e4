// The pad's ISP loader on a USB gadget: the emulated loader (sim/EmulatedLoader.h) answering the
// reports the host writes to the gadget's HID function (/dev/hidgN), with the faults of the
// simulated scenarios. After RunAprom the gadget is pulled and, after the pad's restart, plugged
// in again under the pad's normal identity, into the same port.
//
// A report reaches the host as the report descriptor declares it, 64 bytes: the kernel drops
// shorter input reports, so a short reply cannot be played here (the simulated bus plays it).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hid/DeviceServices.h"
#include "sim/EmulatedLoader.h"
#include "sim/FaultMatching.h"
#include "sim/SimulatedBus.h"
#include "tests/vm/gadget/ConfigfsGadget.h"

namespace padwright::vmtest {

// Another gadget pulled out when the loader receives request `request`: a device removed beside
// the update.
struct OtherUnplug {
  std::uint32_t request = 0;
  ConfigfsGadget gadget;
};

struct GadgetPlan {
  sim::LoaderConfig loader;
  std::vector<sim::Fault> faults;  // ShortReply is refused (see above)
  UsbIdentity gamepad;
  // RunAprom to the pad's return; none: it never comes back.
  std::optional<std::chrono::milliseconds> padReturn = std::chrono::milliseconds{1500};
  std::vector<OtherUnplug> otherUnplugs;
  std::chrono::seconds limit{120};
};

enum class GadgetEnding {
  PadReturned,  // RunAprom came, the gadget came back as the pad
  PadGone,      // RunAprom came, the pad does not come back
  Unplugged,    // the plan pulled the loader out
  TimedOut,     // the limit passed first
  Stopped,      // a signal ended it
};
const char* GadgetEndingName(GadgetEnding ending);

struct LogEntry {
  std::uint64_t timeUs = 0;  // from the start of serving
  bool request = true;       // false: a reply
  std::uint32_t index = 0;   // the request it belongs to
  std::optional<sim::FaultKind> fault;
  Report bytes{};
};

class GadgetLoader {
 public:
  // Throws std::invalid_argument for a fault that cannot be played on a gadget.
  GadgetLoader(ConfigfsGadget gadget, std::string hidgNode, GadgetPlan plan);

  // Binds the gadget and answers until the plan's ending, a signal on `stopFd` (readable) or the
  // limit. Throws std::system_error when the gadget or its node fails.
  GadgetEnding Serve(int stopFd);

  const sim::EmulatedLoader& loader() const { return loader_; }
  const std::vector<LogEntry>& log() const { return log_; }

 private:
  struct Outgoing {
    std::chrono::steady_clock::time_point due;
    std::uint32_t index = 0;
    std::optional<sim::FaultKind> fault;
    Report bytes{};
  };

  // Hands one request to the loader and queues what it sends back; true when the loader was
  // pulled or started its firmware.
  bool OnRequest(const Report& request, std::chrono::steady_clock::time_point now);
  std::uint64_t Us(std::chrono::steady_clock::time_point t) const;
  // Waits for `ms` or a signal on `stopFd`; false when stopped.
  static bool Pause(int stopFd, std::chrono::milliseconds ms);

  ConfigfsGadget gadget_;
  std::string hidgNode_;
  GadgetPlan plan_;
  sim::EmulatedLoader loader_;
  sim::RequestCounter requestCounter_;
  std::vector<LogEntry> log_;
  std::vector<Outgoing> outgoing_;  // in due order
  std::uint32_t requests_ = 0;
  bool unplugged_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace padwright::vmtest
