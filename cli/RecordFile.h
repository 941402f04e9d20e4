// A file a command keeps a record in: the station's log and summary, the trace of an update. Each
// record goes to the operating system in whole with write(), so nothing waits in a buffer of our
// own when the run ends or the process is stopped, and every write is checked: a failure (a full
// disk, a quota, /dev/full) is kept as a typed value with the system's reason, for the command to
// tell at once and in its exit code.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/Language.h"

namespace padwright::cli {

// Why a record file could not be opened or written.
struct WriteError {
  std::string what;  // what the file is for: "station log", "trace", "CSV summary"
  std::string path;
  int code = 0;          // errno
  std::string reason;    // the system's words for it ("No space left on device")
  bool opening = false;  // the open failed, not a write

  // "cannot write the station log s.log: No space left on device" ("cannot open ..." for an
  // open that failed).
  std::string Describe(const text::Language& say = {}) const;
};

// What the files are for, as WriteError::what names them.
inline constexpr std::string_view kTraceFile = "trace";
inline constexpr std::string_view kStationLogFile = "station log";
inline constexpr std::string_view kCsvSummaryFile = "CSV summary";

class RecordFile {
 public:
  enum class Mode {
    Append,    // keeps what the file holds and adds to its end (created when missing)
    Truncate,  // starts the file empty (created when missing)
  };

  // How the descriptor is closed: the system's close(), whose failure (EIO from a network file
  // system that writes back at the close) counts as a lost write. Tests give one that fails so.
  using CloseCall = int (*)(int fd);

  // No file: writes are taken and dropped.
  RecordFile() = default;
  // `what` names the file in messages ("station log"). An empty path is no file. Check isOpen()
  // or error() for a file that cannot be opened.
  RecordFile(std::string what, std::string path, Mode mode, CloseCall closeCall = ::close);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Whether a path was given and opened.
  bool isOpen() const { return fd_ >= 0; }
  // Whether the file held nothing when it was opened (a new log wants its header).
  bool wasEmpty() const { return wasEmpty_; }
  const std::string& path() const { return path_; }

  // Writes `record` completely, starting over after signals; the failure of this write, if any.
  // A record cut short by a failure is ended with a line break before the next record, so that
  // one damaged line does not swallow the next.
  std::optional<WriteError> Write(std::string_view record);
  // Closes the file; a failure the system reports only at the close counts as a write's.
  std::optional<WriteError> Close();

  // The first failure since the file was opened (the open's own included), if any.
  const std::optional<WriteError>& error() const { return error_; }
  // Records written in whole.
  std::uint64_t records() const { return records_; }

 private:
  WriteError Failure(int code) const;

  std::string what_;
  std::string path_;
  CloseCall close_ = ::close;
  int fd_ = -1;
  bool wasEmpty_ = false;
  bool cut_ = false;  // the last record was written only in part
  std::uint64_t records_ = 0;
  std::optional<WriteError> error_;
};

}  // namespace padwright::cli
