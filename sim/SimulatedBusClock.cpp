// The simulated bus's clock: virtual or real time, the schedule of actions and reply deliveries,
// and the waits that run what falls due.
#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "sim/SimulatedBusImpl.h"

namespace padwright::sim {

std::uint64_t SimulatedBus::Impl::NowUsLocked() const {
  if (mode_ == ClockMode::Virtual) return virtualUs_;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin_).count());
}

void SimulatedBus::Impl::PumpDue(Lock& lock) {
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
bool SimulatedBus::Impl::WaitUntil(Lock& lock, std::uint64_t deadlineUs,
                                   const std::function<bool()>& done,
                                   std::optional<DeviceKey> device) {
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

std::uint64_t SimulatedBus::Impl::NextItemFor(std::optional<DeviceKey> device) const {
  for (const auto& [when, item] : items_) {
    const auto* delivery = std::get_if<Delivery>(&item);
    if (delivery == nullptr || (device && delivery->device == *device)) return when.first;
  }
  return std::numeric_limits<std::uint64_t>::max();
}

void SimulatedBus::Impl::Wake(std::optional<DeviceKey> device) {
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

void SimulatedBus::Impl::Schedule(std::uint64_t atUs, Item item) {
  const auto* delivery = std::get_if<Delivery>(&item);
  const std::optional<DeviceKey> concerns =
      delivery != nullptr ? std::optional<DeviceKey>(delivery->device) : std::nullopt;
  items_.emplace(std::make_pair(atUs, nextSeq_++), std::move(item));
  Wake(concerns);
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

}  // namespace padwright::sim
