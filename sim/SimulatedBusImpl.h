// The simulated bus's state, shared with the connections and registrations it hands out. Private
// to sim/: its parts live apart by concern, the clock (SimulatedBusClock.cpp), the devices and
// their connections (SimulatedBusDevices.cpp), the faults (SimulatedBusFaults.cpp) and the
// facade with its inspection (SimulatedBus.cpp). Every member is used with `mutex_` held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sim/SimulatedBus.h"

namespace padwright::sim {

inline std::uint64_t ToUs(Milliseconds ms) {
  return std::uint64_t{ms} * 1000;
}
inline std::uint64_t NextFrame(std::uint64_t us) {
  return (us / kFrameUs + 1) * kFrameUs;
}

class SimulatedBus::Impl {
 public:
  using Clock = std::chrono::steady_clock;
  using Lock = std::unique_lock<std::mutex>;

  explicit Impl(ClockMode mode) : mode_(mode), origin_(Clock::now()) {}

  struct QueuedReport {
    Report bytes{};
    std::size_t length = kReportSize;
  };

  struct DeviceState {
    DeviceInfo info;
    std::unique_ptr<EmulatedLoader> loader;
    std::uint64_t busyUntilUs = 0;    // the loader is still handling an earlier request until then
    std::uint64_t lastInFrameUs = 0;  // the IN frame the last reply took (0: none yet)
    bool refuseOpen = false;
    bool failAttributes = false;
    PacketNumbering numbering;  // loaders only
  };

  struct ConnectionState {
    DeviceKey device = 0;
    std::deque<QueuedReport> queue;
  };

  // A reply on its way to the host.
  struct Delivery {
    DeviceKey device = 0;
    QueuedReport report;
    std::uint32_t requestIndex = 0;
    std::optional<FaultKind> fault;
  };
  struct PadArrival {
    UsbIdentity identity;
    std::string port;
  };
  using Item = std::variant<std::function<void()>, Delivery, PadArrival>;

  // ---- the clock (SimulatedBusClock.cpp) ----------------------------------------------------

  std::uint64_t NowUsLocked() const;
  // Runs everything that is due by now, in time order. Actions run with the lock released.
  void PumpDue(Lock& lock);
  // Waits until `done()` holds or the clock reaches `deadlineUs`, running what falls due on the
  // way. Returns whether `done()` held. `device`: the device whose replies the caller waits for.
  bool WaitUntil(Lock& lock, std::uint64_t deadlineUs, const std::function<bool()>& done,
                 std::optional<DeviceKey> device = std::nullopt);
  // The earliest pending item that concerns a waiter on `device`: any scheduled action or pad
  // arrival, and reply deliveries for that device only.
  std::uint64_t NextItemFor(std::optional<DeviceKey> device) const;
  // Wakes the waiting threads an item or a change concerns: with a device, the waiters for its
  // replies; without, every waiter.
  void Wake(std::optional<DeviceKey> device = std::nullopt);
  void Schedule(std::uint64_t atUs, Item item);

  // ---- the devices and their connections (SimulatedBusDevices.cpp) --------------------------

  DeviceState* Find(DeviceKey key);
  const DeviceState* Find(DeviceKey key) const;
  bool Present(DeviceKey key) const;
  void Notify(DeviceChange change, const std::string& path);
  DeviceKey PlugLocked(DeviceKind kind, std::string name, std::uint16_t vid, std::uint16_t pid,
                       std::unique_ptr<EmulatedLoader> loader, std::string port = {});
  bool UnplugLocked(DeviceKey key);
  void Deliver(std::uint64_t atUs, const Delivery& delivery);
  // The request reaches the device at `atUs`, the OUT frame it travelled in.
  void HandleRequest(DeviceState& device, const Report& request, std::uint64_t atUs);
  std::uint64_t OpenConnection(DeviceKey device);
  // A device's description with the connections open on it now.
  DeviceInfo InfoOf(const DeviceState& device) const;
  std::optional<HidAttributes> Attributes(DeviceKey key);
  IoResult Write(DeviceKey key, std::span<const std::uint8_t> report, Milliseconds timeout);
  IoResult Read(std::uint64_t connection, DeviceKey key, std::span<std::uint8_t> buffer,
                Milliseconds timeout);
  // A read on a device that has left: what removedRead_ says, a held one at its time-out.
  IoResult RemovedReadResult(Lock& lock, std::uint64_t deadlineUs, std::string goneReason);
  void CloseConnection(std::uint64_t connection);
  std::vector<DeviceEvent> TakeEvents(std::uint64_t registration);
  void Unregister(std::uint64_t registration);

  // ---- the faults (SimulatedBusFaults.cpp) --------------------------------------------------

  // A request as the faults address it.
  struct RequestSeen {
    std::uint32_t index = 0;       // among all the requests the loaders received
    std::uint32_t command = 0;     // its command
    std::uint32_t occurrence = 0;  // 1-based, among the requests with that command
    std::uint32_t chunk = 0;       // the image chunk a Continue carries (1-based; 0: none)
    std::uint32_t sending = 0;     // 1-based, among the sendings of that chunk
  };
  // Tells what the k-th request is, before `loader` handles it, and counts it.
  RequestSeen See(std::uint32_t k, const EmulatedLoader& loader, const Report& request);
  // The fault that hits the request, if any.
  const Fault* FaultFor(const RequestSeen& request) const;
  // Puts the loader's reply on its way as `fault` has it (or as it is, without one); `reserve`
  // gives the next free IN frame at or after the time it is handed.
  void SendReply(Delivery delivery, const Fault* fault, std::uint64_t readyUs,
                 const std::function<std::uint64_t(std::uint64_t)>& reserve);

  // ---- state ----------------------------------------------------------------------------------

  // A thread waiting in real time; see WaitUntil.
  // It sleeps on a mutex and condition of its own, with the bus's mutex released, so waking it
  // never hands the bus's mutex over.
  struct Sleeper {
    std::optional<DeviceKey> device;
    std::uint64_t untilUs = 0;  // when it wakes without being woken
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;  // guarded by `mutex`
  };

  mutable std::mutex mutex_;
  std::vector<Sleeper*> sleepers_;
  const ClockMode mode_;
  const Clock::time_point origin_;
  std::uint64_t virtualUs_ = 0;

  std::map<std::pair<std::uint64_t, std::uint64_t>, Item> items_;  // (time, sequence)
  std::uint64_t nextSeq_ = 0;

  std::map<DeviceKey, DeviceState> devices_;
  DeviceKey nextKey_ = 1;
  std::optional<DeviceKey> lastLoader_;
  std::map<std::uint64_t, ConnectionState> connections_;
  std::map<DeviceKey, std::function<void()>> releaseActions_;
  std::uint64_t nextConnection_ = 1;
  std::map<std::uint64_t, std::deque<DeviceEvent>> registrations_;
  std::uint64_t nextRegistration_ = 1;

  UsbIdentity padReturnIdentity_ = kDefaultGamepad;
  std::optional<Milliseconds> padReturnDelay_ = kDefaultPadReturnMs;

  std::vector<Fault> faults_;
  std::map<std::uint32_t, std::uint32_t> commandsSeen_;   // requests received, per command
  std::map<std::uint32_t, std::uint32_t> chunkSendings_;  // sendings, per image chunk
  bool refuseOpen_ = false;
  bool describeIdentities_ = true;
  bool describePorts_ = true;
  RemovedRead removedRead_ = RemovedRead::Gone;
  bool failAttributes_ = false;

  std::vector<NumberingViolation> numberingViolations_;
  bool numberingViolationsAllowed_ = false;

  std::deque<TraceEntry> trace_;  // grows in pieces: a long session never copies it whole
  std::uint32_t requestCount_ = 0;
  std::uint32_t enumerationCount_ = 0;
  std::uint32_t openCalls_ = 0;
  std::uint32_t openCount_ = 0;
  std::uint32_t exchanges_ = 0;
  std::uint64_t modelMinimumUs_ = 0;
};

}  // namespace padwright::sim
