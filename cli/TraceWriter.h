// Writes every report that crosses the report channel as one JSON line (format in
// cli/README.md), for a later look or replay.
#pragma once

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "isp/IspLink.h"

namespace padwright::cli {

class TraceWriter final : public LinkObserver {
 public:
  // Opens (truncates) `path`; `originMs` is the tick that becomes time 0. Check ok() after.
  TraceWriter(const std::string& path, std::uint32_t originMs);

  bool ok() const { return static_cast<bool>(file_); }
  std::size_t requests() const { return requests_; }
  std::size_t replies() const { return replies_; }

  void OnRequest(std::uint32_t timeMs, const Report& request) override;
  void OnReply(std::uint32_t timeMs, const Report& reply, std::size_t bytes) override;
  // One look of the judgement at the bus: whether the loader and the pad were there, on `port`
  // (empty: the port was not known, so any loader and any pad counted).
  void OnBus(std::uint32_t timeMs, bool loader, bool pad, const std::string& port);
  // Why the run failed (the result's "failure" object), as the trace's last line.
  void OnFailure(std::uint32_t timeMs, const nlohmann::json& failure);

  // One trace line; exposed so the format has one definition.
  static std::string Line(std::uint32_t timeMs, bool request, std::span<const std::uint8_t> bytes);
  static std::string BusLine(std::uint32_t timeMs, bool loader, bool pad, const std::string& port);
  static std::string FailureLine(std::uint32_t timeMs, const nlohmann::json& failure);

 private:
  std::ofstream file_;
  std::uint32_t originMs_;
  std::size_t requests_ = 0;
  std::size_t replies_ = 0;
};

}  // namespace padwright::cli
