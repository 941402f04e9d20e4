// The simulated bus's devices: plugging and unplugging with their notices, the loader's side of an
// exchange on the endpoint timing model, and the connections and registrations handed out.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "sim/SimulatedBusImpl.h"

namespace padwright::sim {

// Keeps the simulated bus's devices and carries reports between them and the host. A write waits
// for the next frame and goes through HandleRequest, which runs the emulated loader and schedules
// its reply; Deliver later puts that reply in the queue of each connection open on the device,
// where a read takes it. The state in Impl is shared under mutex_: public calls take the lock, and
// the helpers beneath them expect it held. Host-side calls such as open, read and write run
// PumpDue first, so overdue items take effect before they look at anything. Unplugging marks a
// device absent but keeps its entry, so old keys can still be looked up.
SimulatedBus::Impl::DeviceState* SimulatedBus::Impl::Find(DeviceKey key) {
  auto it = devices_.find(key);
  return it == devices_.end() ? nullptr : &it->second;
}

const SimulatedBus::Impl::DeviceState* SimulatedBus::Impl::Find(DeviceKey key) const {
  auto it = devices_.find(key);
  return it == devices_.end() ? nullptr : &it->second;
}

// A key that was never handed out and a device that was unplugged both count as absent.
bool SimulatedBus::Impl::Present(DeviceKey key) const {
  const DeviceState* d = Find(key);
  return d != nullptr && d->info.present;
}

// Each registration gets its own copy of the event, so one listener taking its events leaves the
// others' untouched.
void SimulatedBus::Impl::Notify(DeviceChange change, const std::string& path) {
  for (auto& [id, events] : registrations_)
    events.push_back(DeviceEvent{change, DeviceClass::HidInterface, path});
  // No device is named, because a plug or unplug can end any wait, not just one for replies.
  Wake();
}

// Keys count up, so a device plugged in again gets a new key and path. Key 3 without a port gives
// the path sim:hid#3 and the port sim-3.
DeviceKey SimulatedBus::Impl::PlugLocked(DeviceKind kind, std::string name, std::uint16_t vid,
                                         std::uint16_t pid, std::unique_ptr<EmulatedLoader> loader,
                                         std::string port) {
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
  // Has to come before the move below, which leaves the pointer empty.
  if (loader) lastLoader_ = key;
  state.loader = std::move(loader);
  // Copied out because the state is moved into the map before the notice goes out.
  const std::string path = state.info.path;
  devices_.emplace(key, std::move(state));
  Notify(DeviceChange::Arrived, path);
  return key;
}

// Returns false for an unknown or already absent device, so one departure sends one Removed
// notice. Connections stay open and find out through Present.
bool SimulatedBus::Impl::UnplugLocked(DeviceKey key) {
  DeviceState* d = Find(key);
  if (d == nullptr || !d->info.present) return false;
  d->info.present = false;
  // Reports not yet read are lost with the device; replies still scheduled are dropped by Deliver
  // when they fall due.
  for (auto& [id, connection] : connections_)
    if (connection.device == key) connection.queue.clear();
  Notify(DeviceChange::Removed, d->info.path);
  return true;
}

void SimulatedBus::Impl::Deliver(std::uint64_t atUs, const Delivery& delivery) {
  if (!Present(delivery.device)) return;
  // Traced once per reply, however many connections receive it, even if none is open.
  trace_.push_back(TraceEntry{atUs, TraceDirection::Reply, delivery.requestIndex,
                              delivery.report.bytes, delivery.report.length, delivery.fault});
  for (auto& [id, connection] : connections_) {
    if (connection.device != delivery.device) continue;
    // A full queue gives up its oldest report, so a slow reader finds the newest kInputQueueDepth
    // ones.
    if (connection.queue.size() == kInputQueueDepth) connection.queue.pop_front();
    connection.queue.push_back(delivery.report);
  }
  Wake(delivery.device);
}

void SimulatedBus::Impl::HandleRequest(DeviceState& device, const Report& request,
                                       std::uint64_t atUs) {
  if (!device.loader) return;  // a gamepad or another device ignores output reports
  // Counted from 0 over all loaders, and only past the check above, so writes to a gamepad do not
  // shift the indexes that faults refer to.
  const std::uint32_t k = requestCount_++;
  // See has to run before OnRequest, as it works out the chunk from the loader's progress so far.
  // It also advances counters, so it runs once per request.
  const Fault* fault = FaultFor(See(k, *device.loader, request));
  std::optional<FaultKind> kind;
  if (fault != nullptr) kind = fault->kind;
  trace_.push_back(TraceEntry{atUs, TraceDirection::Request, k, request, kReportSize, kind});
  if (std::optional<NumberingViolation> violation = device.numbering.OnRequest(k, request)) {
    numberingViolations_.push_back(std::move(*violation));
  }

  // The loader never handles this request: its state, busy time and the exchange count stay as
  // they were, though the request is already in the trace and the numbering check.
  if (kind == FaultKind::Unplug) {
    UnplugLocked(device.info.key);
    return;
  }

  EmulatedLoader& loader = *device.loader;
  // Remembered so that the comparison after OnRequest picks out the one request that starts the
  // application.
  const bool wasRunning = loader.runRequested();
  const std::optional<Report> reply = loader.OnRequest(request);
  // Requests are handled one after another. One arriving at 5000 while the loader is busy until
  // 7000, and needing 300, is ready at 7300.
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
      // Timed from the request's frame, not from when the loader finishes. Reading the port here
      // still works because UnplugLocked keeps the device's entry.
      Schedule(atUs + ToUs(*padReturnDelay_), PadArrival{padReturnIdentity_, device.info.port});
    }
    return;
  }
  if (!reply) return;
  // Adds the whole frames a reply needs at the least, on top of the request's own. With a frame of
  // 1000, processing for 2500 adds 3000.
  modelMinimumUs_ += (loader.lastProcessingUs() / kFrameUs + 1) * kFrameUs;

  // One report per IN frame: the first free frame after the reply is ready.
  const auto reserveInFrame = [&device](std::uint64_t earliestUs) {
    // NextFrame is strictly later than the time given. With a frame of 1000, a reply ready at 4200
    // would take 5000, but if the last reply took 5000 it moves to 6000.
    const std::uint64_t frame = std::max(NextFrame(earliestUs), device.lastInFrameUs + kFrameUs);
    device.lastInFrameUs = frame;
    return frame;
  };
  SendReply(Delivery{device.info.key, QueuedReport{*reply, kReportSize}, k, kind}, fault, readyUs,
            reserveInFrame);
}

// The device must exist, since the result of Find is used unchecked. Its opens counter only goes
// up here and is not lowered on close.
std::uint64_t SimulatedBus::Impl::OpenConnection(DeviceKey device) {
  const std::uint64_t id = nextConnection_++;
  connections_.emplace(id, ConnectionState{device, {}});
  ++openCount_;
  ++Find(device)->info.opens;
  return id;
}

// Connections are counted afresh on a copy, and include handles still open on a device that has
// left.
DeviceInfo SimulatedBus::Impl::InfoOf(const DeviceState& device) const {
  DeviceInfo info = device.info;
  info.connections = static_cast<std::size_t>(
      std::count_if(connections_.begin(), connections_.end(),
                    [&](const auto& entry) { return entry.second.device == info.key; }));
  return info;
}

std::optional<HidAttributes> SimulatedBus::Impl::Attributes(DeviceKey key) {
  Lock lock(mutex_);
  PumpDue(lock);
  const DeviceState* d = Find(key);
  if (d == nullptr || !d->info.present) return std::nullopt;
  // The bus-wide switch affects loaders only, while the one on the device works for any kind.
  if (d->failAttributes || (d->loader && failAttributes_)) return std::nullopt;
  return d->info.attributes;
}

// Blocks until the next OUT frame and hands the request over there, without waiting for the
// loader's reply.
IoResult SimulatedBus::Impl::Write(DeviceKey key, std::span<const std::uint8_t> report,
                                   Milliseconds timeout) {
  Lock lock(mutex_);
  PumpDue(lock);
  // A device that has left is gone for every handle on it, as the OS reports it.
  if (!Present(key)) return {IoStatus::Gone, 0, "the device has been removed"};
  if (report.size() != kReportSize) return {IoStatus::Failed, 0, "a report of the wrong size"};
  const std::uint64_t now = NowUsLocked();
  const std::uint64_t frameUs = NextFrame(now);
  // With a frame of 1000 and now at 4200, the frame is 800 away: a time-out of 1 ms reaches it, 0
  // ms does not. A write that is too late waits out its time-out and never reaches the device.
  const bool inTime = frameUs - now <= ToUs(timeout);
  const std::uint64_t deadline = inTime ? frameUs : now + ToUs(timeout);
  if (WaitUntil(
          lock, deadline, [&] { return !Present(key); }, key)) {
    return {IoStatus::Gone, 0};
  }
  if (!inTime) return {IoStatus::TimedOut, 0};
  Report request{};
  std::copy(report.begin(), report.end(), request.begin());
  // Looked up again because the wait can release the lock. The request is dated with its frame, so
  // a thread that wakes late does not shift the modelled times.
  HandleRequest(*Find(key), request, frameUs);
  return {IoStatus::Completed, kReportSize};
}

IoResult SimulatedBus::Impl::Read(std::uint64_t connection, DeviceKey key,
                                  std::span<std::uint8_t> buffer, Milliseconds timeout) {
  Lock lock(mutex_);
  PumpDue(lock);
  // Fixed before the presence check, so a held read on an absent device still lasts the caller's
  // time-out.
  const std::uint64_t deadlineUs = NowUsLocked() + ToUs(timeout);
  if (!Present(key)) return RemovedReadResult(lock, deadlineUs, "the device has been removed");
  auto& queue = connections_.at(connection).queue;
  const bool ready = WaitUntil(
      lock, deadlineUs, [&] { return !queue.empty() || !Present(key); }, key);
  // Unplugged while the read waited: it ends as the system ends it.
  if (!Present(key)) return RemovedReadResult(lock, deadlineUs, {});
  // Comes after the presence check, because an unplug also makes the wait's condition hold.
  if (!ready) return {IoStatus::TimedOut, 0};
  const QueuedReport report = queue.front();
  queue.pop_front();
  // The numbering follows replies the host actually takes, not those delivered, so one pushed out
  // of a full queue does not count.
  if (DeviceState* device = Find(key); device != nullptr && device->loader) {
    device->numbering.OnReplyTaken(report.bytes, report.length);
  }
  // A buffer smaller than the report gets its first bytes; the rest is gone, as the report has
  // already left the queue.
  const std::size_t n = std::min(buffer.size(), report.length);
  std::copy_n(report.bytes.begin(), n, buffer.begin());
  return {IoStatus::Completed, n};
}

IoResult SimulatedBus::Impl::RemovedReadResult(Lock& lock, std::uint64_t deadlineUs,
                                               std::string goneReason) {
  switch (removedRead_) {
    case RemovedRead::Held:
      // The condition never holds, so only the deadline ends this wait.
      WaitUntil(lock, deadlineUs, [] { return false; });
      return {IoStatus::TimedOut, 0};
    case RemovedRead::Aborted:
      return {IoStatus::Aborted, 0, "A device attached to the system is not functioning."};
    case RemovedRead::Gone:
      break;
  }
  return {IoStatus::Gone, 0, std::move(goneReason)};
}

void SimulatedBus::Impl::CloseConnection(std::uint64_t connection) {
  Lock lock(mutex_);
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  const DeviceKey device = it->second.device;
  connections_.erase(it);
  // The release action belongs to the last connection on the device, so any other one still open
  // postpones it.
  for (const auto& [id, other] : connections_)
    if (other.device == device) return;
  if (auto watch = releaseActions_.find(device); watch != releaseActions_.end()) {
    // Scheduled for now rather than called, because mutex_ is held here and actions run with it
    // released. Erasing the entry makes it fire once.
    Schedule(NowUsLocked(), std::move(watch->second));
    releaseActions_.erase(watch);
  }
}

// Hands each event out once per registration, oldest first; an unknown registration gives an empty
// list.
std::vector<DeviceEvent> SimulatedBus::Impl::TakeEvents(std::uint64_t registration) {
  Lock lock(mutex_);
  PumpDue(lock);
  auto it = registrations_.find(registration);
  if (it == registrations_.end()) return {};
  std::vector<DeviceEvent> events(it->second.begin(), it->second.end());
  it->second.clear();
  return events;
}

void SimulatedBus::Impl::Unregister(std::uint64_t registration) {
  Lock lock(mutex_);
  registrations_.erase(registration);
}

namespace {

using Impl = SimulatedBus::Impl;

// A handle on one connection. Sharing ownership of the state keeps it alive while the handle
// exists, and copying is barred because two copies would close the same id.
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
  // Needs the connection id as well as the device, since each connection has its own queue.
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

  // There is no descriptor to wait on; events are collected by calling TakePending.
  int PollFd() const override { return -1; }
  std::vector<DeviceEvent> TakePending() override { return bus_->TakeEvents(id_); }

 private:
  std::shared_ptr<Impl> bus_;
  std::uint64_t id_;
};

}  // namespace

std::vector<std::string> SimulatedBus::ListHidInterfaces() {
  Impl::Lock lock(impl_->mutex_);
  impl_->PumpDue(lock);
  ++impl_->enumerationCount_;
  std::vector<std::string> paths;
  for (const auto& [key, device] : impl_->devices_)
    if (device.info.present) paths.push_back(device.info.path);
  return paths;
}

// With a switch off, the identity is left unset or the port is an empty string, and the interface
// is still listed. The attribute failure switches play no part here.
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
  // Counts refused and failed attempts too, whereas openCount_ counts only connections made.
  ++impl_->openCalls_;
  for (const auto& [key, device] : impl_->devices_) {
    if (!device.info.present || device.info.path != path) continue;
    if (device.refuseOpen || (device.loader && impl_->refuseOpen_)) {
      return {nullptr, OpenError{kRefusedOpenError, "Permission denied"}};
    }
    // Building the handle under the lock works because its constructor only stores values. Its
    // destructor locks mutex_, so a handle must not be destroyed while that is held.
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

// Events start from here: devices already plugged in produce no Arrived event.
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

// Without a loader the device accepts writes of the right size but never answers them.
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

// With several loaders present, the one with the lowest key wins, which is the one plugged in
// first.
std::optional<DeviceKey> SimulatedBus::LoaderKey() const {
  Impl::Lock lock(impl_->mutex_);
  for (const auto& [key, device] : impl_->devices_)
    if (device.info.present && device.loader) return key;
  return std::nullopt;
}

// Also answers for an unplugged device, with present false. It does not run due items, so it shows
// the state as last left.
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

// Both values are read when a loader starts its application, so an arrival already scheduled keeps
// its old ones. Without a delay the pad does not come back by itself.
void SimulatedBus::SetPadReturn(UsbIdentity gamepad, std::optional<Milliseconds> delay) {
  Impl::Lock lock(impl_->mutex_);
  impl_->padReturnIdentity_ = gamepad;
  impl_->padReturnDelay_ = delay;
}

}  // namespace padwright::sim
