#include "isp/IspLink.h"

#include <algorithm>

#include "isp/IspPacket.h"

namespace padwright {

std::span<const std::uint8_t> IspLink::ReplyData() const {
  return Payload(reply_).subspan(kOffData);
}

void IspLink::BeginRequest(std::uint32_t command) {
  request_.fill(0);
  const auto payload = Payload(request_);
  PutLe32(payload, kOffCommand, command);
  PutLe32(payload, kOffPacketNumber, TakePacketNumber());
}

bool IspLink::DeadLink(const IoResult& result) {
  osReason_ = result.osReason;
  // A transfer broken off while it waited, or refused with the system's reason, failed with
  // the device still there; a dead handle with no reason is taken for a device that has gone.
  transferFailed_ = result.status == IoStatus::Aborted ||
                    (result.status == IoStatus::Failed && !result.osReason.empty());
  return false;
}

bool IspLink::SendRequest() {
  lastError_ = kErrNone;
  osReason_.clear();
  transferFailed_ = false;
  requestChecksum_ = Sum16(Payload(request_));
  if (observer_) observer_->OnRequest(services_.TickCount(), request_);
  const std::uint32_t start = services_.TickCount();
  for (;;) {
    HidConnection* device = handle_.connection();
    if (device == nullptr) {
      osReason_ = "the device is not open";
      return false;
    }
    const auto spent = static_cast<Milliseconds>(services_.TickCount() - start);
    if (spent >= kWriteTimeoutMs) return false;
    const IoResult result =
        device->Write(request_, std::min(kWaitSliceMs, kWriteTimeoutMs - spent));
    if (result.status == IoStatus::Completed) return true;
    // Only a write the device has not taken yet is worth another slice; one the OS refused or
    // the device left fails now.
    if (result.status != IoStatus::TimedOut) return DeadLink(result);
    KeepPainted();
  }
}

void IspLink::Pause(Milliseconds ms) {
  while (ms > 0 && handle_.connection() != nullptr) {
    const Milliseconds slice = std::min(ms, kWaitSliceMs);
    services_.Sleep(slice);
    ms -= slice;
    KeepPainted();
  }
}

bool IspLink::ReceiveReply(Milliseconds timeout) {
  lastError_ = kErrNone;
  osReason_.clear();
  transferFailed_ = false;
  reply_.fill(0);
  const std::uint32_t start = services_.TickCount();
  auto elapsed = [&] { return static_cast<Milliseconds>(services_.TickCount() - start); };

  for (;;) {
    HidConnection* device = handle_.connection();
    if (device == nullptr) {
      osReason_ = "the device is not open";
      return false;
    }
    // The wait ends once more than the time-out has passed since the request's read began.
    const Milliseconds spent = elapsed();
    if (spent > timeout) {
      lastError_ = kErrTimeout;
      return false;
    }
    reply_.fill(0);
    const IoResult result = device->Read(reply_, std::min(kWaitSliceMs, timeout - spent + 1));
    switch (result.status) {
      case IoStatus::Completed:
        break;
      case IoStatus::TimedOut:
        // Nothing yet: the next slice waits for the rest of the time-out.
        KeepPainted();
        continue;
      case IoStatus::Aborted:
        // The transfer died while it waited, and the OS does not say the device went: it never
        // completes, so the wait runs out its time-out like any other reply that does not come,
        // unless the notice of the device's removal closes the handle meanwhile.
        if (const Milliseconds now = elapsed(); now <= timeout) Pause(timeout - now + 1);
        if (handle_.connection() == nullptr) {
          osReason_ = "the device is not open";
          return false;
        }
        lastError_ = kErrTimeout;
        return false;
      case IoStatus::Gone:
        // The OS says the device is gone; no reply can come. The link is dead (no error code).
      case IoStatus::Failed:
        return DeadLink(result);
    }
    if (result.bytes == 0) continue;
    if (observer_) observer_->OnReply(services_.TickCount(), reply_, result.bytes);
    if (result.bytes < kReportSize) {
      lastError_ = kErrShortReply;
      ++packetCounter_;
      return false;
    }
    const auto payload = Payload(reply_);
    if (GetLe32(payload, kOffPacketNumber) != packetCounter_) continue;  // a stale reply
    if (GetLe16(payload, kOffChecksumEcho) != requestChecksum_) {
      lastError_ = kErrChecksumEcho;
      ++packetCounter_;
      return false;
    }
    ++packetCounter_;
    return true;
  }
}

}  // namespace padwright
