#include "cli/TraceWriter.h"

#include <algorithm>

namespace padwright::cli {

namespace {

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace

TraceWriter::TraceWriter(const std::string& path, std::uint32_t originMs)
    : file_(std::string(kTraceFile), path, RecordFile::Mode::Truncate), originMs_(originMs) {}

void TraceWriter::Put(const std::string& line) {
  const bool firstFailure = !file_.error();
  const std::optional<WriteError> failure = file_.Write(line + '\n');
  if (failure && firstFailure && onError_) onError_(*failure);
}

std::optional<WriteError> TraceWriter::Finish() {
  const bool firstFailure = !file_.error();
  const std::optional<WriteError> failure = file_.Close();
  if (failure && firstFailure && onError_) onError_(*failure);
  return file_.error();
}

std::string TraceWriter::Line(std::uint32_t timeMs, bool request,
                              std::span<const std::uint8_t> bytes) {
  nlohmann::ordered_json line;
  line["t_ms"] = timeMs;
  line["dir"] = request ? "request" : "reply";
  line["len"] = bytes.size();
  line["hex"] = HexBytes(bytes);
  return line.dump();
}

std::string TraceWriter::BusLine(std::uint32_t timeMs, bool loader, bool pad,
                                 const std::string& port) {
  nlohmann::ordered_json line;
  line["t_ms"] = timeMs;
  line["dir"] = "bus";
  line["loader"] = loader;
  line["pad"] = pad;
  line["port"] = port.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(port);
  return line.dump();
}

std::string TraceWriter::FailureLine(std::uint32_t timeMs, const nlohmann::json& failure) {
  nlohmann::ordered_json line;
  line["t_ms"] = timeMs;
  line["dir"] = "failure";
  line["failure"] = failure;
  return line.dump();
}

void TraceWriter::OnRequest(std::uint32_t timeMs, const Report& request) {
  ++requests_;
  Put(Line(timeMs - originMs_, true, request));
}

void TraceWriter::OnReply(std::uint32_t timeMs, const Report& reply, std::size_t bytes) {
  ++replies_;
  const std::span<const std::uint8_t> received(reply.data(), std::min(bytes, reply.size()));
  Put(Line(timeMs - originMs_, false, received));
}

void TraceWriter::OnBus(std::uint32_t timeMs, bool loader, bool pad, const std::string& port) {
  Put(BusLine(timeMs - originMs_, loader, pad, port));
}

void TraceWriter::OnFailure(std::uint32_t timeMs, const nlohmann::json& failure) {
  Put(FailureLine(timeMs - originMs_, failure));
}

}  // namespace padwright::cli
