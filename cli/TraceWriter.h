// Writes every report that crosses the report channel as one JSON line (format in
// cli/README.md), for a later look or replay. Each line goes to the system as it happens and is
// checked: the first failure is kept with the system's reason (error()) and handed to the error
// handler at once, so the command can say that its trace is incomplete.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "cli/RecordFile.h"
#include "isp/IspLink.h"

namespace padwright::cli {

class TraceWriter final : public LinkObserver {
 public:
  // Opens (truncates) `path`; `originMs` is the tick that becomes time 0. Check ok() after.
  TraceWriter(const std::string& path, std::uint32_t originMs);

  // The file is open and every line so far was written.
  bool ok() const { return file_.isOpen() && !file_.error(); }
  // Why the trace could not be opened or a line of it written: the first failure, if any.
  const std::optional<WriteError>& error() const { return file_.error(); }
  // Called once, at the first failure (not for a failed open, which error() tells at once).
  void SetErrorHandler(std::function<void(const WriteError&)> handler) {
    onError_ = std::move(handler);
  }
  // Closes the file at the end of the run; returns error(), with a failure the close reports.
  std::optional<WriteError> Finish();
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
  void Put(const std::string& line);

  RecordFile file_;
  std::function<void(const WriteError&)> onError_;
  std::uint32_t originMs_;
  std::size_t requests_ = 0;
  std::size_t replies_ = 0;
};

}  // namespace padwright::cli
