#include "cli/StationLog.h"

namespace padwright::cli {

StationLog::StationLog(const std::string& path)
    : path_(path), file_(std::string(kStationLogFile), path, RecordFile::Mode::Append) {}

std::optional<WriteError> StationLog::Append(const nlohmann::ordered_json& record) {
  if (path_.empty()) return std::nullopt;
  const std::string line = record.dump() + "\n";
  const std::lock_guard lock(mutex_);
  return file_.Write(line);
}

std::optional<WriteError> StationLog::error() const {
  const std::lock_guard lock(mutex_);
  return file_.error();
}

}  // namespace padwright::cli
