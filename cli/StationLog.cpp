#include "cli/StationLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace padwright::cli {

StationLog::StationLog(const std::string& path) : path_(path) {
  if (!path_.empty()) file_.open(path_, std::ios::app | std::ios::binary);
}

void StationLog::Append(const nlohmann::ordered_json& record) {
  if (path_.empty()) return;
  const std::string line = record.dump() + "\n";
  const std::lock_guard lock(mutex_);
  file_ << line << std::flush;
}

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms.count()));
  return text;
}

}  // namespace padwright::cli
