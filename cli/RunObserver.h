// Sees every report of a run and hands it on to the trace.
#pragma once

#include <cstdint>
#include <string>

#include "cli/TraceWriter.h"
#include "isp/IspLink.h"

namespace padwright::cli {

class RunObserver final : public LinkObserver {
 public:
  explicit RunObserver(TraceWriter* trace) : trace_(trace) {}

  void OnRequest(std::uint32_t timeMs, const Report& request) override;
  void OnReply(std::uint32_t timeMs, const Report& reply, std::size_t bytes) override;

 private:
  TraceWriter* trace_;
};

}  // namespace padwright::cli
