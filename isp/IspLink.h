// The report channel: one numbered request out, its reply back, with time-outs by command and
// validation.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "hid/DeviceHandle.h"
#include "hid/DeviceServices.h"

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

class IspLink {
 public:
  IspLink(DeviceServices& services, DeviceHandle& handle) : services_(services), handle_(handle) {}

  // Starts a new request: a cleared payload with the command and the next packet number.
  void BeginRequest(std::uint32_t command);
  // Transmits the request on the device handle.
  bool SendRequest();
  // Waits for the reply to the last request; see LastError for why it failed.
  bool ReceiveReply();

  Report& request() { return request_; }
  const Report& request() const { return request_; }
  const Report& reply() const { return reply_; }
  // Reply data: payload offsets 8 and up of the last report read.
  std::span<const std::uint8_t> ReplyData() const;

  std::uint16_t requestChecksum() const { return requestChecksum_; }
  // The read time-out that CurrentCommand selects.
  Milliseconds ReadTimeout() const;

  void SetObserver(LinkObserver* observer) { observer_ = observer; }
  // Called about every kWaitSliceMs while a transfer waits, so the window stays painted.
  void SetWaitHook(std::function<void()> hook) { waitHook_ = std::move(hook); }

  std::uint32_t PacketCounter = 1;
  std::uint32_t CurrentCommand = 0;
  std::int32_t LastError = 0;

 private:
  DeviceServices& services_;
  DeviceHandle& handle_;
  // Blocks for `ms` in slices, calling the wait hook between them.
  void Pause(Milliseconds ms);
  void KeepPainted() {
    if (waitHook_) waitHook_();
  }

  LinkObserver* observer_ = nullptr;
  std::function<void()> waitHook_;
  Report request_{};
  Report reply_{};
  std::uint16_t requestChecksum_ = 0;
};

}  // namespace padwright
