#include "cli/RunObserver.h"

#include <algorithm>

#include "isp/IspPacket.h"

namespace padwright::cli {

void RunObserver::OnRequest(std::uint32_t timeMs, const Report& request) {
  if (trace_) trace_->OnRequest(timeMs, request);
  if (!programming_) return;
  const auto payload = Payload(request);
  switch (GetLe32(payload, kOffCommand)) {
    case kCmdWriteAprom:
      total_ = GetLe32(payload, kOffData + 4);
      lastChunk_ = std::min<std::uint32_t>(total_, kFirstChunkSize);
      sent_ = lastChunk_;
      break;
    case kCmdContinue:
      lastChunk_ = std::min<std::uint32_t>(total_ - sent_, kDataSize);
      sent_ += lastChunk_;
      break;
    case kCmdResend:
      sent_ -= lastChunk_;
      lastChunk_ = 0;
      break;
    default:
      return;
  }
  if (onProgress) onProgress();
}

void RunObserver::OnReply(std::uint32_t timeMs, const Report& reply, std::size_t bytes) {
  if (trace_) trace_->OnReply(timeMs, reply, bytes);
}

void RunObserver::OnBus(std::uint32_t timeMs, bool loader, bool pad, const std::string& port) {
  if (trace_) trace_->OnBus(timeMs, loader, pad, port);
}

}  // namespace padwright::cli
