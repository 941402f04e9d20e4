// The bench's summary for a spreadsheet: one CSV row per finished pad (RFC 4180: a header row,
// CRLF line ends, fields quoted where they must be), beside the JSON-lines log. The file is
// appended to, so one summary can hold several sessions; its header is written when it starts
// empty. Each row goes out at once and is checked as the log's lines are.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/RecordFile.h"

namespace padwright::cli {

struct StationCsvRow {
  std::string time;    // when the pad finished, UTC (UtcTimestamp)
  std::string port;    // the station's key of the device
  std::string result;  // "success", "connect-failed", "programming-failed", "pad-not-back",
                       // "interrupted"
  std::string reason;  // empty on success
  std::optional<unsigned> loaderVersion;  // none when the connect did not get to read it
  std::uint64_t bytes = 0;                // image bytes written to the pad
  std::uint32_t durationMs = 0;           // from the start of the pad's update to its judgement
};

class StationCsv {
 public:
  // The columns, in order.
  static constexpr std::string_view kHeader =
      "time,port,result,reason,loader_version,bytes,seconds";

  // No path: nothing is written. Check ok() (or error()) for a file that cannot be opened.
  explicit StationCsv(const std::string& path);

  bool ok() const { return path_.empty() || file_.isOpen(); }
  // Appends one row; safe from any thread. Returns why it could not be written, if it could not.
  std::optional<WriteError> Append(const StationCsvRow& row);
  // The first failure since the file was opened (the open's and the header's included).
  std::optional<WriteError> error() const;

  // One row as the file holds it, with its CRLF.
  static std::string Row(const StationCsvRow& row);

 private:
  std::string path_;
  mutable std::mutex mutex_;
  RecordFile file_;
};

// One field as RFC 4180 wants it: as it is, or in double quotes (with its own quotes doubled)
// when it holds a comma, a quote, a line break or leading or trailing blanks.
std::string CsvField(std::string_view text);

}  // namespace padwright::cli
