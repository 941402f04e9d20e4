#include "cli/StationCsv.h"

#include <cstdio>

namespace padwright::cli {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string CsvField(std::string_view text) {
  const bool blankEdge = !text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                           text.back() == ' ' || text.back() == '\t');
  if (!blankEdge && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string StationCsv::Row(const StationCsvRow& row) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", row.durationMs / 1000.0);
  std::string line = CsvField(row.time);
  line += ',' + CsvField(row.port);
  line += ',' + CsvField(row.result);
  line += ',' + CsvField(row.reason);
  line += ',' + (row.loaderVersion ? std::to_string(*row.loaderVersion) : std::string());
  line += ',' + std::to_string(row.bytes);
  line += ',';
  line += seconds;
  line += kLineEnd;
  return line;
}

StationCsv::StationCsv(const std::string& path)
    : path_(path), file_(std::string(kCsvSummaryFile), path, RecordFile::Mode::Append) {
  if (file_.isOpen() && file_.wasEmpty()) file_.Write(std::string(kHeader) + std::string(kLineEnd));
}

std::optional<WriteError> StationCsv::Append(const StationCsvRow& row) {
  if (path_.empty()) return std::nullopt;
  const std::string line = Row(row);
  const std::lock_guard lock(mutex_);
  return file_.Write(line);
}

std::optional<WriteError> StationCsv::error() const {
  const std::lock_guard lock(mutex_);
  return file_.error();
}

}  // namespace padwright::cli
