#include "sim/SimulatedBus.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "isp/IspPacket.h"

namespace padwright::sim {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ToUs(Milliseconds ms) {
  return std::uint64_t{ms} * 1000;
}
std::uint64_t NextFrame(std::uint64_t us) {
  return (us / kFrameUs + 1) * kFrameUs;
}

constexpr std::array<std::pair<FaultKind, std::string_view>, 7> kFaultNames{{
    {FaultKind::NoReply, "no-reply"},
    {FaultKind::LateReply, "late-reply"},
    {FaultKind::ShortReply, "short-reply"},
    {FaultKind::WrongEcho, "wrong-echo"},
    {FaultKind::StaleReply, "stale-reply"},
    {FaultKind::DuplicateReply, "duplicate-reply"},
    {FaultKind::Unplug, "unplug"},
}};

}  // namespace

std::string_view FaultKindName(FaultKind kind) {
  for (const auto& [k, name] : kFaultNames)
    if (k == kind) return name;
  return "unknown";
}

std::optional<FaultKind> ParseFaultKind(std::string_view name) {
  for (const auto& [k, n] : kFaultNames)
    if (n == name) return k;
  return std::nullopt;
}

// All of the bus's state, shared with the connections and registrations it hands out.
class SimulatedBus::Impl {
 public:
  explicit Impl(ClockMode mode) : mode_(mode), origin_(Clock::now()) {}

  using Lock = std::unique_lock<std::mutex>;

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

  // ---- clock ------------------------------------------------------------------------------

  std::uint64_t NowUsLocked() const {
    if (mode_ == ClockMode::Virtual) return virtualUs_;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin_).count());
  }

  // Runs everything that is due by now, in time order. Actions run with the lock released.
  void PumpDue(Lock& lock) {
    while (!items_.empty() && items_.begin()->first.first <= NowUsLocked()) {
      auto node = items_.extract(items_.begin());
      const std::uint64_t atUs = node.key().first;
      Item& item = node.mapped();
      if (auto* action = std::get_if<std::function<void()>>(&item)) {
        std::function<void()> run = std::move(*action);
        lock.unlock();
        run();
        lock.lock();
      } else if (auto* delivery = std::get_if<Delivery>(&item)) {
        Deliver(atUs, *delivery);
      } else if (auto* arrival = std::get_if<PadArrival>(&item)) {
        PlugLocked(DeviceKind::Gamepad, "gamepad", arrival->identity.vendorId,
                   arrival->identity.productId, nullptr, arrival->port);
      }
    }
  }

  // Waits until `done()` holds or the clock reaches `deadlineUs`, running what falls due on the
  // way. Returns whether `done()` held. `device`: the device whose replies the caller waits for.
  //
  // In real time each waiting thread sleeps on a condition of its own and wakes only for what can
  // change its answer: a reply delivery for its device, a scheduled action or pad arrival, a plug
  // or unplug. Deliveries for other devices are run by their own readers (or by whoever next
  // looks at the bus), so several loaders at once do not wake every thread at every frame.
  template <typename Done>
  bool WaitUntil(Lock& lock, std::uint64_t deadlineUs, Done done,
                 std::optional<DeviceKey> device = std::nullopt) {
    Sleeper self;
    self.device = device;
    for (;;) {
      PumpDue(lock);
      if (done()) return true;
      const std::uint64_t now = NowUsLocked();
      if (now >= deadlineUs) return false;
      if (mode_ == ClockMode::Virtual) {
        std::uint64_t target = deadlineUs;
        if (!items_.empty()) target = std::min(target, items_.begin()->first.first);
        virtualUs_ = std::max(virtualUs_, target);
        continue;
      }
      const std::uint64_t target = std::min(deadlineUs, NextItemFor(device));
      self.untilUs = target;
      sleepers_.push_back(&self);
      lock.unlock();
      {
        std::unique_lock<std::mutex> own(self.mutex);
        self.cv.wait_until(own, origin_ + std::chrono::microseconds(target),
                           [&] { return self.woken; });
        self.woken = false;
      }
      lock.lock();
      std::erase(sleepers_, &self);
    }
  }

  // The earliest pending item that concerns a waiter on `device`: any scheduled action or pad
  // arrival, and reply deliveries for that device only.
  std::uint64_t NextItemFor(std::optional<DeviceKey> device) const {
    for (const auto& [when, item] : items_) {
      const auto* delivery = std::get_if<Delivery>(&item);
      if (delivery == nullptr || (device && delivery->device == *device)) return when.first;
    }
    return std::numeric_limits<std::uint64_t>::max();
  }

  // Wakes the waiting threads an item or a change concerns: with a device, the waiters for its
  // replies; without, every waiter.
  void Wake(std::optional<DeviceKey> device = std::nullopt) {
    if (sleepers_.empty()) return;  // always so on the virtual clock
    const std::uint64_t now = NowUsLocked();
    for (Sleeper* sleeper : sleepers_) {
      if (device && sleeper->device != device) continue;
      // Its own time is up: it is waking anyway and looks again under the lock.
      if (sleeper->untilUs <= now) continue;
      std::lock_guard<std::mutex> own(sleeper->mutex);
      sleeper->woken = true;
      sleeper->cv.notify_one();
    }
  }

  void Schedule(std::uint64_t atUs, Item item) {
    const auto* delivery = std::get_if<Delivery>(&item);
    const std::optional<DeviceKey> concerns =
        delivery != nullptr ? std::optional<DeviceKey>(delivery->device) : std::nullopt;
    items_.emplace(std::make_pair(atUs, nextSeq_++), std::move(item));
    Wake(concerns);
  }

  // ---- devices ------------------------------------------------------------------------------

  DeviceState* Find(DeviceKey key) {
    auto it = devices_.find(key);
    return it == devices_.end() ? nullptr : &it->second;
  }
  const DeviceState* Find(DeviceKey key) const {
    auto it = devices_.find(key);
    return it == devices_.end() ? nullptr : &it->second;
  }
  bool Present(DeviceKey key) const {
    const DeviceState* d = Find(key);
    return d != nullptr && d->info.present;
  }

  void Notify(DeviceChange change, const std::string& path) {
    for (auto& [id, events] : registrations_)
      events.push_back(DeviceEvent{change, DeviceClass::HidInterface, path});
    Wake();
  }

  DeviceKey PlugLocked(DeviceKind kind, std::string name, std::uint16_t vid, std::uint16_t pid,
                       std::unique_ptr<EmulatedLoader> loader, std::string port = {}) {
    const DeviceKey key = nextKey_++;
    DeviceState state;
    state.info.key = key;
    state.info.path = "sim:hid#" + std::to_string(key);
    state.info.port = port.empty() ? "sim-" + std::to_string(key) : std::move(port);
    state.info.name = std::move(name);
    state.info.kind = kind;
    state.info.attributes = HidAttributes{
        vid, pid, kind == DeviceKind::Loader ? kLoaderReleaseNumber : std::uint16_t{0x0100}};
    state.info.present = true;
    if (loader) lastLoader_ = key;
    state.loader = std::move(loader);
    const std::string path = state.info.path;
    devices_.emplace(key, std::move(state));
    Notify(DeviceChange::Arrived, path);
    return key;
  }

  bool UnplugLocked(DeviceKey key) {
    DeviceState* d = Find(key);
    if (d == nullptr || !d->info.present) return false;
    d->info.present = false;
    for (auto& [id, connection] : connections_)
      if (connection.device == key) connection.queue.clear();
    Notify(DeviceChange::Removed, d->info.path);
    return true;
  }

  // ---- the loader's side of an exchange -----------------------------------------------------

  const Fault* FaultFor(std::uint32_t k) const {
    for (const Fault& f : faults_)
      if (k >= f.request && k - f.request < f.count) return &f;
    return nullptr;
  }

  void Deliver(std::uint64_t atUs, const Delivery& delivery) {
    if (!Present(delivery.device)) return;
    trace_.push_back(TraceEntry{atUs, TraceDirection::Reply, delivery.requestIndex,
                                delivery.report.bytes, delivery.report.length, delivery.fault});
    for (auto& [id, connection] : connections_) {
      if (connection.device != delivery.device) continue;
      if (connection.queue.size() == kInputQueueDepth) connection.queue.pop_front();
      connection.queue.push_back(delivery.report);
    }
    Wake(delivery.device);
  }

  // The request reaches the device at `atUs`, the OUT frame it travelled in.
  void HandleRequest(DeviceState& device, const Report& request, std::uint64_t atUs) {
    if (!device.loader) return;  // a gamepad or another device ignores output reports
    const std::uint32_t k = requestCount_++;
    const Fault* fault = FaultFor(k);
    std::optional<FaultKind> kind;
    if (fault != nullptr) kind = fault->kind;
    trace_.push_back(TraceEntry{atUs, TraceDirection::Request, k, request, kReportSize, kind});
    if (std::optional<NumberingViolation> violation = device.numbering.OnRequest(k, request)) {
      numberingViolations_.push_back(std::move(*violation));
    }

    if (kind == FaultKind::Unplug) {
      UnplugLocked(device.info.key);
      return;
    }

    EmulatedLoader& loader = *device.loader;
    const bool wasRunning = loader.runRequested();
    const std::optional<Report> reply = loader.OnRequest(request);
    const std::uint64_t startUs = std::max(atUs, device.busyUntilUs);
    const std::uint64_t readyUs = startUs + loader.lastProcessingUs();
    device.busyUntilUs = readyUs;
    ++exchanges_;
    modelMinimumUs_ += kFrameUs;

    if (!wasRunning && loader.runRequested()) {
      // The application starts: the loader leaves the bus and the pad comes back as a gamepad.
      UnplugLocked(device.info.key);
      // The pad comes back on the port it is plugged into, as the loader's USB device did.
      if (padReturnDelay_) {
        Schedule(atUs + ToUs(*padReturnDelay_), PadArrival{padReturnIdentity_, device.info.port});
      }
      return;
    }
    if (!reply) return;
    modelMinimumUs_ += (loader.lastProcessingUs() / kFrameUs + 1) * kFrameUs;

    // One report per IN frame: the first free frame after the reply is ready.
    const auto reserveInFrame = [&device](std::uint64_t earliestUs) {
      const std::uint64_t frame = std::max(NextFrame(earliestUs), device.lastInFrameUs + kFrameUs);
      device.lastInFrameUs = frame;
      return frame;
    };
    Delivery delivery{device.info.key, QueuedReport{*reply, kReportSize}, k, kind};
    if (kind) {
      switch (*kind) {
        case FaultKind::NoReply:
          return;
        case FaultKind::LateReply:
          // Held back outside the frame sequence, so later replies are not delayed with it.
          Schedule(NextFrame(readyUs) + ToUs(fault->delayMs), std::move(delivery));
          return;
        case FaultKind::ShortReply:
          delivery.report.length = kReportSize - 1;
          delivery.report.bytes[kReportSize - 1] = 0;
          break;
        case FaultKind::WrongEcho: {
          auto payload = Payload(delivery.report.bytes);
          PutLe16(payload, kOffChecksumEcho,
                  static_cast<std::uint16_t>(GetLe16(payload, kOffChecksumEcho) + 1));
          break;
        }
        case FaultKind::StaleReply: {
          Delivery stale = delivery;
          auto payload = Payload(stale.report.bytes);
          PutLe32(payload, kOffPacketNumber, GetLe32(payload, kOffPacketNumber) - 2);
          Schedule(reserveInFrame(readyUs), stale);
          break;
        }
        case FaultKind::DuplicateReply:
          Schedule(reserveInFrame(readyUs), delivery);
          break;
        case FaultKind::Unplug:  // handled before the loader saw the request
          break;
      }
    }
    Schedule(reserveInFrame(readyUs), std::move(delivery));
  }

  // ---- connections --------------------------------------------------------------------------

  std::uint64_t OpenConnection(DeviceKey device) {
    const std::uint64_t id = nextConnection_++;
    connections_.emplace(id, ConnectionState{device, {}});
    ++openCount_;
    ++Find(device)->info.opens;
    return id;
  }

  // A device's description with the connections open on it now.
  DeviceInfo InfoOf(const DeviceState& device) const {
    DeviceInfo info = device.info;
    info.connections = static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [&](const auto& entry) { return entry.second.device == info.key; }));
    return info;
  }

  std::optional<HidAttributes> Attributes(DeviceKey key) {
    Lock lock(mutex_);
    PumpDue(lock);
    const DeviceState* d = Find(key);
    if (d == nullptr || !d->info.present) return std::nullopt;
    if (d->failAttributes || (d->loader && failAttributes_)) return std::nullopt;
    return d->info.attributes;
  }

  IoResult Write(DeviceKey key, std::span<const std::uint8_t> report, Milliseconds timeout) {
    Lock lock(mutex_);
    PumpDue(lock);
    // A device that has left is gone for every handle on it, as the OS reports it.
    if (!Present(key)) return {IoStatus::Gone, 0, "the device has been removed"};
    if (report.size() != kReportSize) return {IoStatus::Failed, 0, "a report of the wrong size"};
    const std::uint64_t now = NowUsLocked();
    const std::uint64_t frameUs = NextFrame(now);
    const bool inTime = frameUs - now <= ToUs(timeout);
    const std::uint64_t deadline = inTime ? frameUs : now + ToUs(timeout);
    if (WaitUntil(
            lock, deadline, [&] { return !Present(key); }, key)) {
      return {IoStatus::Gone, 0};
    }
    if (!inTime) return {IoStatus::TimedOut, 0};
    Report request{};
    std::copy(report.begin(), report.end(), request.begin());
    HandleRequest(*Find(key), request, frameUs);
    return {IoStatus::Completed, kReportSize};
  }

  IoResult Read(std::uint64_t connection, DeviceKey key, std::span<std::uint8_t> buffer,
                Milliseconds timeout) {
    Lock lock(mutex_);
    PumpDue(lock);
    const std::uint64_t deadlineUs = NowUsLocked() + ToUs(timeout);
    if (!Present(key)) return RemovedReadResult(lock, deadlineUs, "the device has been removed");
    auto& queue = connections_.at(connection).queue;
    const bool ready = WaitUntil(
        lock, deadlineUs, [&] { return !queue.empty() || !Present(key); }, key);
    // Unplugged while the read waited: it ends as the system ends it.
    if (!Present(key)) return RemovedReadResult(lock, deadlineUs, {});
    if (!ready) return {IoStatus::TimedOut, 0};
    const QueuedReport report = queue.front();
    queue.pop_front();
    if (DeviceState* device = Find(key); device != nullptr && device->loader) {
      device->numbering.OnReplyTaken(report.bytes, report.length);
    }
    const std::size_t n = std::min(buffer.size(), report.length);
    std::copy_n(report.bytes.begin(), n, buffer.begin());
    return {IoStatus::Completed, n};
  }

  // A read on a device that has left: what removedRead_ says, a held one at its time-out.
  IoResult RemovedReadResult(Lock& lock, std::uint64_t deadlineUs, std::string goneReason) {
    switch (removedRead_) {
      case RemovedRead::Held:
        WaitUntil(lock, deadlineUs, [] { return false; });
        return {IoStatus::TimedOut, 0};
      case RemovedRead::Aborted:
        return {IoStatus::Aborted, 0, "A device attached to the system is not functioning."};
      case RemovedRead::Gone:
        break;
    }
    return {IoStatus::Gone, 0, std::move(goneReason)};
  }

  void CloseConnection(std::uint64_t connection) {
    Lock lock(mutex_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    const DeviceKey device = it->second.device;
    connections_.erase(it);
    for (const auto& [id, other] : connections_)
      if (other.device == device) return;
    if (auto watch = releaseActions_.find(device); watch != releaseActions_.end()) {
      Schedule(NowUsLocked(), std::move(watch->second));
      releaseActions_.erase(watch);
    }
  }

  std::vector<DeviceEvent> TakeEvents(std::uint64_t registration) {
    Lock lock(mutex_);
    PumpDue(lock);
    auto it = registrations_.find(registration);
    if (it == registrations_.end()) return {};
    std::vector<DeviceEvent> events(it->second.begin(), it->second.end());
    it->second.clear();
    return events;
  }

  void Unregister(std::uint64_t registration) {
    Lock lock(mutex_);
    registrations_.erase(registration);
  }

  // ---- state --------------------------------------------------------------------------------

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

namespace {

using Impl = SimulatedBus::Impl;

class SimConnection final : public HidConnection {
 public:
  SimConnection(std::shared_ptr<Impl> bus, std::uint64_t id, DeviceKey device)
      : bus_(std::move(bus)), id_(id), device_(device) {}
  ~SimConnection() override { bus_->CloseConnection(id_); }
  SimConnection(const SimConnection&) = delete;
  SimConnection& operator=(const SimConnection&) = delete;

  std::optional<HidAttributes> GetAttributes() override { return bus_->Attributes(device_); }
  IoResult Write(std::span<const std::uint8_t> report, Milliseconds timeout) override {
    return bus_->Write(device_, report, timeout);
  }
  IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
    return bus_->Read(id_, device_, buffer, timeout);
  }

 private:
  std::shared_ptr<Impl> bus_;
  std::uint64_t id_;
  DeviceKey device_;
};

class SimNotifications final : public DeviceNotifications {
 public:
  SimNotifications(std::shared_ptr<Impl> bus, std::uint64_t id) : bus_(std::move(bus)), id_(id) {}
  ~SimNotifications() override { bus_->Unregister(id_); }
  SimNotifications(const SimNotifications&) = delete;
  SimNotifications& operator=(const SimNotifications&) = delete;

  int PollFd() const override { return -1; }
  std::vector<DeviceEvent> TakePending() override { return bus_->TakeEvents(id_); }

 private:
  std::shared_ptr<Impl> bus_;
  std::uint64_t id_;
};

}  // namespace

SimulatedBus::SimulatedBus(ClockMode mode) : impl_(std::make_shared<Impl>(mode)) {}

SimulatedBus::~SimulatedBus() {
  // Whatever is still open outlives the pad as if every device had gone.
  Impl::Lock lock(impl_->mutex_);
  for (auto& [key, device] : impl_->devices_) device.info.present = false;
  impl_->items_.clear();
  impl_->Wake();
  if (impl_->numberingViolations_.empty() || impl_->numberingViolationsAllowed_) return;
  std::fprintf(stderr, "simulated pad: %zu request(s) broke the packet numbering:\n",
               impl_->numberingViolations_.size());
  for (const NumberingViolation& v : impl_->numberingViolations_) {
    std::fprintf(stderr, "  request %u (command 0x%02X) %s\n", static_cast<unsigned>(v.request),
                 static_cast<unsigned>(v.command), v.what.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> SimulatedBus::ListHidInterfaces() {
  Impl::Lock lock(impl_->mutex_);
  impl_->PumpDue(lock);
  ++impl_->enumerationCount_;
  std::vector<std::string> paths;
  for (const auto& [key, device] : impl_->devices_)
    if (device.info.present) paths.push_back(device.info.path);
  return paths;
}

std::vector<HidInterface> SimulatedBus::DescribeHidInterfaces() {
  Impl::Lock lock(impl_->mutex_);
  impl_->PumpDue(lock);
  ++impl_->enumerationCount_;
  std::vector<HidInterface> interfaces;
  for (const auto& [key, device] : impl_->devices_) {
    if (!device.info.present) continue;
    std::optional<HidAttributes> identity;
    if (impl_->describeIdentities_) identity = device.info.attributes;
    interfaces.push_back(
        {device.info.path, identity, impl_->describePorts_ ? device.info.port : std::string()});
  }
  return interfaces;
}

std::unique_ptr<HidConnection> SimulatedBus::Open(const std::string& path) {
  return OpenInterface(path).connection;
}

OpenResult SimulatedBus::OpenInterface(const std::string& path) {
  Impl::Lock lock(impl_->mutex_);
  impl_->PumpDue(lock);
  ++impl_->openCalls_;
  for (const auto& [key, device] : impl_->devices_) {
    if (!device.info.present || device.info.path != path) continue;
    if (device.refuseOpen || (device.loader && impl_->refuseOpen_)) {
      return {nullptr, OpenError{kRefusedOpenError, "Permission denied"}};
    }
    return {std::make_unique<SimConnection>(impl_, impl_->OpenConnection(key), key), {}};
  }
  return {nullptr, OpenError{kAbsentOpenError, "No such device"}};
}

void SimulatedBus::SetDescribeIdentities(bool describe) {
  Impl::Lock lock(impl_->mutex_);
  impl_->describeIdentities_ = describe;
}

void SimulatedBus::SetDescribePorts(bool describe) {
  Impl::Lock lock(impl_->mutex_);
  impl_->describePorts_ = describe;
}

void SimulatedBus::SetRemovedRead(RemovedRead mode) {
  Impl::Lock lock(impl_->mutex_);
  impl_->removedRead_ = mode;
}

std::uint32_t SimulatedBus::TickCount() {
  Impl::Lock lock(impl_->mutex_);
  impl_->PumpDue(lock);
  return static_cast<std::uint32_t>(impl_->NowUsLocked() / 1000);
}

void SimulatedBus::Sleep(Milliseconds ms) {
  Impl::Lock lock(impl_->mutex_);
  impl_->WaitUntil(lock, impl_->NowUsLocked() + ToUs(ms), [] { return false; });
}

std::unique_ptr<DeviceNotifications> SimulatedBus::RegisterForNotifications() {
  Impl::Lock lock(impl_->mutex_);
  const std::uint64_t id = impl_->nextRegistration_++;
  impl_->registrations_.emplace(id, std::deque<DeviceEvent>{});
  return std::make_unique<SimNotifications>(impl_, id);
}

DeviceKey SimulatedBus::PlugLoader(LoaderConfig config, std::string port) {
  Impl::Lock lock(impl_->mutex_);
  return impl_->PlugLocked(DeviceKind::Loader, "ISP loader", LoaderVid, LoaderPid,
                           std::make_unique<EmulatedLoader>(config), std::move(port));
}

DeviceKey SimulatedBus::PlugGamepad(UsbIdentity identity, std::string port) {
  Impl::Lock lock(impl_->mutex_);
  return impl_->PlugLocked(DeviceKind::Gamepad, "gamepad", identity.vendorId, identity.productId,
                           nullptr, std::move(port));
}

DeviceKey SimulatedBus::PlugOther(std::string name, std::uint16_t vendorId,
                                  std::uint16_t productId) {
  Impl::Lock lock(impl_->mutex_);
  return impl_->PlugLocked(DeviceKind::Other, std::move(name), vendorId, productId, nullptr);
}

bool SimulatedBus::Unplug(DeviceKey key) {
  Impl::Lock lock(impl_->mutex_);
  return impl_->UnplugLocked(key);
}

std::optional<DeviceKey> SimulatedBus::LoaderKey() const {
  Impl::Lock lock(impl_->mutex_);
  for (const auto& [key, device] : impl_->devices_)
    if (device.info.present && device.loader) return key;
  return std::nullopt;
}

std::optional<DeviceInfo> SimulatedBus::Device(DeviceKey key) const {
  Impl::Lock lock(impl_->mutex_);
  const Impl::DeviceState* d = impl_->Find(key);
  if (d == nullptr) return std::nullopt;
  return impl_->InfoOf(*d);
}

std::vector<DeviceInfo> SimulatedBus::PresentDevices() const {
  Impl::Lock lock(impl_->mutex_);
  std::vector<DeviceInfo> present;
  for (const auto& [key, device] : impl_->devices_)
    if (device.info.present) present.push_back(impl_->InfoOf(device));
  return present;
}

void SimulatedBus::SetPadReturn(UsbIdentity gamepad, std::optional<Milliseconds> delay) {
  Impl::Lock lock(impl_->mutex_);
  impl_->padReturnIdentity_ = gamepad;
  impl_->padReturnDelay_ = delay;
}

ClockMode SimulatedBus::mode() const {
  return impl_->mode_;
}

std::uint64_t SimulatedBus::NowUs() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->NowUsLocked();
}

Milliseconds SimulatedBus::Now() const {
  return static_cast<Milliseconds>(NowUs() / 1000);
}

void SimulatedBus::At(Milliseconds timeMs, std::function<void()> action) {
  Impl::Lock lock(impl_->mutex_);
  impl_->Schedule(ToUs(timeMs), std::move(action));
}

void SimulatedBus::WhenReleased(DeviceKey key, std::function<void()> action) {
  Impl::Lock lock(impl_->mutex_);
  impl_->releaseActions_[key] = std::move(action);
}

void SimulatedBus::AdvanceTo(Milliseconds timeMs) {
  Impl::Lock lock(impl_->mutex_);
  impl_->WaitUntil(lock, ToUs(timeMs), [] { return false; });
}

std::optional<Milliseconds> SimulatedBus::NextActionTime() const {
  Impl::Lock lock(impl_->mutex_);
  if (impl_->items_.empty()) return std::nullopt;
  return static_cast<Milliseconds>((impl_->items_.begin()->first.first + 999) / 1000);
}

std::optional<Milliseconds> SimulatedBus::NextBusChangeTime() const {
  Impl::Lock lock(impl_->mutex_);
  const std::uint64_t next = impl_->NextItemFor(std::nullopt);
  if (next == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<Milliseconds>((next + 999) / 1000);
}

void SimulatedBus::AddFault(Fault fault) {
  Impl::Lock lock(impl_->mutex_);
  impl_->faults_.push_back(fault);
}

void SimulatedBus::AddFault(FaultKind kind, std::uint32_t request, std::uint32_t count) {
  AddFault(Fault{kind, request, count, kDefaultLateReplyMs});
}

void SimulatedBus::ClearFaults() {
  Impl::Lock lock(impl_->mutex_);
  impl_->faults_.clear();
}

void SimulatedBus::SetRefuseOpen(bool refuse) {
  Impl::Lock lock(impl_->mutex_);
  impl_->refuseOpen_ = refuse;
}

void SimulatedBus::SetFailAttributes(bool fail) {
  Impl::Lock lock(impl_->mutex_);
  impl_->failAttributes_ = fail;
}

void SimulatedBus::SetRefuseOpen(DeviceKey key, bool refuse) {
  Impl::Lock lock(impl_->mutex_);
  if (Impl::DeviceState* d = impl_->Find(key)) d->refuseOpen = refuse;
}

void SimulatedBus::SetFailAttributes(DeviceKey key, bool fail) {
  Impl::Lock lock(impl_->mutex_);
  if (Impl::DeviceState* d = impl_->Find(key)) d->failAttributes = fail;
}

std::vector<NumberingViolation> SimulatedBus::numberingViolations() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->numberingViolations_;
}

std::vector<NumberingViolation> SimulatedBus::TakeNumberingViolations() {
  Impl::Lock lock(impl_->mutex_);
  return std::exchange(impl_->numberingViolations_, {});
}

void SimulatedBus::AllowNumberingViolations() {
  Impl::Lock lock(impl_->mutex_);
  impl_->numberingViolationsAllowed_ = true;
}

const EmulatedLoader* SimulatedBus::loader() const {
  Impl::Lock lock(impl_->mutex_);
  if (!impl_->lastLoader_) return nullptr;
  return impl_->Find(*impl_->lastLoader_)->loader.get();
}

std::vector<TraceEntry> SimulatedBus::trace() const {
  Impl::Lock lock(impl_->mutex_);
  return {impl_->trace_.begin(), impl_->trace_.end()};
}

void SimulatedBus::ClearTrace() {
  Impl::Lock lock(impl_->mutex_);
  impl_->trace_.clear();
}

std::uint32_t SimulatedBus::requestCount() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->requestCount_;
}

std::uint32_t SimulatedBus::enumerationCount() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->enumerationCount_;
}

std::uint32_t SimulatedBus::openCalls() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->openCalls_;
}

std::uint32_t SimulatedBus::openCount() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->openCount_;
}

std::size_t SimulatedBus::openConnections() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->connections_.size();
}

std::uint64_t SimulatedBus::modelMinimumUs() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->modelMinimumUs_;
}

std::uint32_t SimulatedBus::exchangeCount() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->exchanges_;
}

}  // namespace padwright::sim
