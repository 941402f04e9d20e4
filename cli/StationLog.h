// The bench's record: one JSON line per finished pad, appended to a file and written out at once,
// so the record survives whatever ends the station. A line that cannot be written is told at
// once (Append's result) and kept (error()), so the station can say so and end with exit 1.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/RecordFile.h"
#include "cli/UtcTime.h"

namespace padwright::cli {

class StationLog {
 public:
  // No path: nothing is written. Check ok() (or error()) for a file that cannot be opened for
  // appending.
  explicit StationLog(const std::string& path);

  bool ok() const { return path_.empty() || file_.isOpen(); }
  // Appends the record as one line; safe from any thread. Returns why the line could not be
  // written, if it could not.
  std::optional<WriteError> Append(const nlohmann::ordered_json& record);
  // The first failure since the log was opened (the open's own included); safe from any thread.
  std::optional<WriteError> error() const;

 private:
  std::string path_;
  mutable std::mutex mutex_;
  RecordFile file_;
};

}  // namespace padwright::cli
