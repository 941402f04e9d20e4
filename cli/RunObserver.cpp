/*
 * Forwards each request and reply unchanged to the trace writer, or drops it when no writer was
 * given.
 */
#include "cli/RunObserver.h"

namespace padwright::cli {

void RunObserver::OnRequest(std::uint32_t timeMs, const Report& request) {
  if (trace_) trace_->OnRequest(timeMs, request);
}

void RunObserver::OnReply(std::uint32_t timeMs, const Report& reply, std::size_t bytes) {
  if (trace_) trace_->OnReply(timeMs, reply, bytes);
}

}  // namespace padwright::cli
