// The report channel: one numbered request out, its reply back, with time-outs by command and
// validation.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "hid/DeviceHandle.h"
#include "hid/DeviceServices.h"
#include "isp/IspPacket.h"

namespace padwright {

// Sees every report that crosses the channel (for traces).
class LinkObserver {
 public:
  virtual ~LinkObserver() = default;
  virtual void OnRequest(std::uint32_t timeMs, const Report& request) = 0;
  virtual void OnReply(std::uint32_t timeMs, const Report& reply, std::size_t bytes) = 0;
};

inline constexpr std::int32_t kErrNone = 0;
inline constexpr std::int32_t kErrShortReply = -1;
inline constexpr std::int32_t kErrChecksumEcho = -2;
inline constexpr std::int32_t kErrTimeout = -3;

inline constexpr Milliseconds kWriteTimeoutMs = 1000;
inline constexpr Milliseconds kReadTimeoutMs = 5000;
inline constexpr Milliseconds kLongReadTimeoutMs = 20000;
// A wait is cut into slices of at most this long; the window is repainted between them.
inline constexpr Milliseconds kWaitSliceMs = 100;

// The read time-out of a request: the loader answers a flash operation's request only when the
// flash is done, so those wait longer.
constexpr Milliseconds ReadTimeoutFor(std::uint32_t command) {
  return IsSlowCommand(command) ? kLongReadTimeoutMs : kReadTimeoutMs;
}

class IspLink {
 public:
  IspLink(DeviceServices& services, DeviceHandle& handle) : services_(services), handle_(handle) {}

  // Starts a new request: a cleared payload with the command and the next packet number.
  void BeginRequest(std::uint32_t command);
  // The next packet number, for a request composed in place (it moves the counter on).
  std::uint32_t TakePacketNumber() { return packetCounter_++; }
  // Numbering starts again at 1 (a new session, a new phase of one).
  // The numbering starts at 1 again. Replies still queued from before carry numbers of the old
  // count, which the new one meets again: the input queue is emptied so that none is taken for
  // the reply to a new request.
  void RestartNumbering() {
    packetCounter_ = 1;
    if (HidConnection* device = handle_.connection()) device->FlushInput();
  }
  // Transmits the request on the device handle.
  bool SendRequest();
  // Waits at most `timeout` for the reply to the last request; lastError() tells why it failed.
  bool ReceiveReply(Milliseconds timeout);

  Report& request() { return request_; }
  const Report& request() const { return request_; }
  const Report& reply() const { return reply_; }
  // Reply data: payload offsets 8 and up of the last report read.
  std::span<const std::uint8_t> ReplyData() const;

  std::uint16_t requestChecksum() const { return requestChecksum_; }
  // The number the next request gets; a reply is accepted when it carries this after the
  // request took its number.
  std::uint32_t packetCounter() const { return packetCounter_; }
  // kErrNone, or why the last exchange failed: a short reply, a wrong echo or a time-out. A
  // failure with kErrNone is a dead link (no device, or the system refused the transfer).
  std::int32_t lastError() const { return lastError_; }
  // The system's reason for the last transfer that failed on a dead link; empty otherwise.
  const std::string& osReason() const { return osReason_; }
  // Whether the last exchange failed on a transfer the system refused or broke off while the
  // device was still there (rather than the device having gone, or no device being open).
  bool transferFailed() const { return transferFailed_; }

  void SetObserver(LinkObserver* observer) { observer_ = observer; }
  // Called about every kWaitSliceMs while a transfer waits, so the window stays painted.
  void SetWaitHook(std::function<void()> hook) { waitHook_ = std::move(hook); }

 private:
  // Blocks for `ms` in slices, calling the wait hook between them; ends early once the handle
  // has been closed (the device's removal was seen meanwhile).
  void Pause(Milliseconds ms);
  void KeepPainted() {
    if (waitHook_) waitHook_();
  }
  bool DeadLink(const IoResult& result);

  DeviceServices& services_;
  DeviceHandle& handle_;
  LinkObserver* observer_ = nullptr;
  std::function<void()> waitHook_;
  Report request_{};
  Report reply_{};
  std::uint16_t requestChecksum_ = 0;
  std::uint32_t packetCounter_ = 1;
  std::int32_t lastError_ = kErrNone;
  std::string osReason_;
  bool transferFailed_ = false;
};

}  // namespace padwright
