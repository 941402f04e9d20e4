/*
 * Ends the life of a SimulatedBus and gives out its records and counters. The state sits in a
 * shared Impl, and apart from the constructor each method here takes its mutex, so values can be
 * read while engines run on other threads. The getters do not run due actions, so reading a
 * counter does not move the simulation on.
 */
#include "sim/SimulatedBus.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "sim/SimulatedBusImpl.h"

namespace padwright::sim {

SimulatedBus::SimulatedBus(ClockMode mode) : impl_(std::make_shared<Impl>(mode)) {}

SimulatedBus::~SimulatedBus() {
  // Whatever is still open outlives the pad as if every device had gone.
  Impl::Lock lock(impl_->mutex_);
  for (auto& [key, device] : impl_->devices_) device.info.present = false;
  // Scheduled actions may hold a reference to this pad, as those of ApplyScenario do, so they must
  // not stay behind in an Impl that other owners keep alive.
  impl_->items_.clear();
  // Woken waiters need the mutex, still held here, so they find the devices gone and the schedule
  // empty.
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

std::vector<NumberingViolation> SimulatedBus::numberingViolations() const {
  Impl::Lock lock(impl_->mutex_);
  return impl_->numberingViolations_;
}

std::vector<NumberingViolation> SimulatedBus::TakeNumberingViolations() {
  Impl::Lock lock(impl_->mutex_);
  // Leaves an empty list behind, so the destructor can abort only for breaches recorded after this
  // call.
  return std::exchange(impl_->numberingViolations_, {});
}

void SimulatedBus::AllowNumberingViolations() {
  Impl::Lock lock(impl_->mutex_);
  impl_->numberingViolationsAllowed_ = true;
}

const EmulatedLoader* SimulatedBus::loader() const {
  Impl::Lock lock(impl_->mutex_);
  if (!impl_->lastLoader_) return nullptr;
  // The result of Find is dereferenced unchecked, so Impl has to keep a loader's entry after it
  // leaves the bus.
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

// ClearTrace does not reset this count, so it can exceed the requests left in the trace.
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
