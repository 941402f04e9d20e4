// The simulated bus's faults: their names, which request each one hits, and what it does to the
// loader's reply. Bus-level faults (a refused open, attributes that cannot be read) are switches.
#include <array>
#include <mutex>
#include <utility>

#include "isp/IspPacket.h"
#include "sim/SimulatedBusImpl.h"

namespace padwright::sim {

namespace {

// Decides which loader requests go wrong and how. For each request See works out its index, its
// count among equal commands and its image chunk; FaultFor picks the first registered fault that
// matches, and SendReply then drops, delays, alters or doubles the reply. The counters run whether
// or not faults are set, so a fault added later is matched against totals that include earlier
// requests. The table below serves both directions of the name conversion.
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
  // Not a name in the table, so ParseFaultKind does not accept it back.
  return "unknown";
}

std::optional<FaultKind> ParseFaultKind(std::string_view name) {
  for (const auto& [k, n] : kFaultNames)
    if (n == name) return k;
  return std::nullopt;
}

SimulatedBus::Impl::RequestSeen SimulatedBus::Impl::See(std::uint32_t k,
                                                        const EmulatedLoader& loader,
                                                        const Report& request) {
  RequestSeen seen;
  seen.index = k;
  seen.command = GetLe32(Payload(request), kOffCommand);
  seen.occurrence = ++commandsSeen_[seen.command];
  // A Continue in a programming run carries the chunk after the bytes programmed so far; after a
  // Resend rewound the last one, that is the same chunk again.
  if (seen.command == kCmdContinue && loader.programming() &&
      loader.programmedBytes() >= kFirstChunkSize &&
      loader.programmedBytes() < loader.programSize()) {
    // With exactly kFirstChunkSize bytes programmed this gives chunk 1, and with two kDataSize
    // more it gives chunk 3. The bounds above keep the subtraction from wrapping and leave the
    // chunk at 0 once the image is complete.
    seen.chunk =
        static_cast<std::uint32_t>((loader.programmedBytes() - kFirstChunkSize) / kDataSize) + 1;
    seen.sending = ++chunkSendings_[seen.chunk];
  }
  return seen;
}

// Faults are tried in the order they were added and at most one applies to a request.
const Fault* SimulatedBus::Impl::FaultFor(const RequestSeen& request) const {
  const auto within = [](std::uint32_t value, const Fault& f) {
    // With n 3 and count 2, this matches 3 and 4. The first test keeps the unsigned subtraction
    // from wrapping, and subtracting avoids an overflow in n + count.
    return value >= f.request.n && value - f.request.n < f.count;
  };
  for (const Fault& f : faults_) {
    switch (f.request.by) {
      case FaultTarget::By::Index:
        // The index starts at 0, while occurrences and sendings start at 1.
        if (within(request.index, f)) return &f;
        break;
      case FaultTarget::By::Command:
        if (request.command == f.request.command && within(request.occurrence, f)) return &f;
        break;
      case FaultTarget::By::Chunk:
        // Chunk 0 means none, so it must not match a target of 0. Here count spans repeated
        // sendings of one chunk, not successive chunks: sending 2 with count 1 hits only the
        // second.
        if (request.chunk != 0 && request.chunk == f.request.n &&
            request.sending >= f.request.sending && request.sending - f.request.sending < f.count) {
          return &f;
        }
        break;
    }
  }
  return nullptr;
}

void SimulatedBus::Impl::SendReply(Delivery delivery, const Fault* fault, std::uint64_t readyUs,
                                   const std::function<std::uint64_t(std::uint64_t)>& reserve) {
  if (fault != nullptr) {
    switch (fault->kind) {
      case FaultKind::NoReply:
        // No IN frame is reserved, so the lost reply does not delay the next one.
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
        // Off by one from the true echo; the cast wraps 0xFFFF to 0.
        PutLe16(payload, kOffChecksumEcho,
                static_cast<std::uint16_t>(GetLe16(payload, kOffChecksumEcho) + 1));
        break;
      }
      case FaultKind::StaleReply: {
        Delivery stale = delivery;
        auto payload = Payload(stale.report.bytes);
        PutLe32(payload, kOffPacketNumber, GetLe32(payload, kOffPacketNumber) - 2);
        // The stale copy takes the first free frame and the true reply the one after. For a reply
        // numbered 7, the host first sees 5.
        Schedule(reserve(readyUs), stale);
        break;
      }
      case FaultKind::DuplicateReply:
        // Schedules a copy, as the original is still needed for the second frame below.
        Schedule(reserve(readyUs), delivery);
        break;
      case FaultKind::Unplug:  // handled before the loader saw the request
        break;
    }
  }
  Schedule(reserve(readyUs), std::move(delivery));
}

void SimulatedBus::AddFault(Fault fault) {
  Impl::Lock lock(impl_->mutex_);
  impl_->faults_.push_back(fault);
}

void SimulatedBus::AddFault(FaultKind kind, FaultTarget request, std::uint32_t count) {
  // The other overload takes the lock; taking it here as well would deadlock, since the mutex is
  // not recursive.
  AddFault(Fault{kind, request, count, kDefaultLateReplyMs});
}

void SimulatedBus::ClearFaults() {
  Impl::Lock lock(impl_->mutex_);
  // The request counters are kept, and replies already scheduled still arrive as their fault
  // shaped them.
  impl_->faults_.clear();
}

void SimulatedBus::SetRefuseOpen(bool refuse) {
  Impl::Lock lock(impl_->mutex_);
  // Checked only when a loader is opened, so connections already open carry on.
  impl_->refuseOpen_ = refuse;
}

void SimulatedBus::SetRefuseOpen(DeviceKey key, bool refuse) {
  Impl::Lock lock(impl_->mutex_);
  // Independent of the bus-wide switch: either one is enough to refuse. An unknown key is ignored.
  if (Impl::DeviceState* d = impl_->Find(key)) d->refuseOpen = refuse;
}

void SimulatedBus::SetFailAttributes(bool fail) {
  Impl::Lock lock(impl_->mutex_);
  impl_->failAttributes_ = fail;
}

void SimulatedBus::SetFailAttributes(DeviceKey key, bool fail) {
  Impl::Lock lock(impl_->mutex_);
  // Tied to this key, so the device starts with the switch off when plugged in again.
  if (Impl::DeviceState* d = impl_->Find(key)) d->failAttributes = fail;
}

}  // namespace padwright::sim
