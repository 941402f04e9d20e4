// Sees every report of a run: hands it on to the trace, and follows how much of the image is out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/TraceWriter.h"
#include "isp/IspLink.h"

namespace padwright::cli {

class RunObserver final : public LinkObserver {
 public:
  explicit RunObserver(TraceWriter* trace) : trace_(trace) {}

  void SetProgramming(bool on) { programming_ = on; }
  std::uint32_t sent() const { return sent_; }
  std::uint32_t total() const { return total_; }
  std::function<void()> onProgress;

  void OnRequest(std::uint32_t timeMs, const Report& request) override;
  void OnReply(std::uint32_t timeMs, const Report& reply, std::size_t bytes) override;
  // A look of the judgement, so that a replay of the trace sees the same bus.
  void OnBus(std::uint32_t timeMs, bool loader, bool pad, const std::string& port);

 private:
  TraceWriter* trace_;
  bool programming_ = false;
  std::uint32_t total_ = 0;
  std::uint32_t sent_ = 0;
  std::uint32_t lastChunk_ = 0;
};

}  // namespace padwright::cli
