// The bench's record: one JSON line per finished pad, appended to a file and flushed at once, so
// the record survives whatever ends the station.
#pragma once

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace padwright::cli {

class StationLog {
 public:
  // No path: nothing is written. Check ok() for a file that cannot be opened for appending.
  explicit StationLog(const std::string& path);

  bool ok() const { return path_.empty() || file_.is_open(); }
  // Appends the record as one line; safe from any thread.
  void Append(const nlohmann::ordered_json& record);

 private:
  std::string path_;
  std::mutex mutex_;
  std::ofstream file_;
};

// The wall-clock time now as ISO 8601 UTC with milliseconds, e.g. "2026-12-14T12:50:01.250Z".
std::string UtcTimestamp();

}  // namespace padwright::cli
