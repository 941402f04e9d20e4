/*
 * Opens a file, writes records to it with plain system calls and hands failures back as WriteError
 * values instead of throwing. The constructor, Write and Close share the descriptor, where -1
 * means there is no file and turns writes and closes into no-ops, and error_, which keeps the
 * first failure. Write also carries cut_ from one call to the next, so that it can repair the line
 * structure after a partial write. Describe words a failure for people, apart from the writing
 * itself.
 */
#include "cli/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "text/Message.h"

namespace padwright::cli {

std::string WriteError::Describe(const text::Language& say) const {
  using text::Msg;
  // Translators: {reason} is the system's own words, e.g. "No space left on device".
  const std::initializer_list<text::Arg> args = {
      {"path", path}, {"reason", reason}, {"what", what}};
  if (what == kTraceFile) {
    return opening ? say(Msg("cannot open the trace {path}: {reason}"), args)
                   : say(Msg("cannot write the trace {path}: {reason}"), args);
  }
  if (what == kStationLogFile) {
    return opening ? say(Msg("cannot open the station log {path}: {reason}"), args)
                   : say(Msg("cannot write the station log {path}: {reason}"), args);
  }
  if (what == kCsvSummaryFile) {
    return opening ? say(Msg("cannot open the CSV summary {path}: {reason}"), args)
                   : say(Msg("cannot write the CSV summary {path}: {reason}"), args);
  }
  return text::Fill(opening ? "cannot open the {what} {path}: {reason}"
                            : "cannot write the {what} {path}: {reason}",
                    args);
}

RecordFile::RecordFile(std::string what, std::string path, Mode mode, CloseCall closeCall)
    : what_(std::move(what)), path_(std::move(path)), close_(closeCall) {
  if (path_.empty()) return;
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (mode == Mode::Append ? O_APPEND : O_TRUNC);
  do {
    fd_ = ::open(path_.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    WriteError failure = Failure(errno);
    failure.opening = true;
    error_ = std::move(failure);
    return;
  }
  struct stat info {};
  // The size is taken after the open, so Truncate gives true for a regular file. When fstat fails,
  // the file counts as not empty.
  wasEmpty_ = ::fstat(fd_, &info) == 0 && info.st_size == 0;
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) close_(fd_);
}

WriteError RecordFile::Failure(int code) const {
  return WriteError{what_, path_, code, std::strerror(code), false};
}

std::optional<WriteError> RecordFile::Write(std::string_view record) {
  if (fd_ < 0) return std::nullopt;
  std::string mended;
  if (cut_) {
    // The previous record stopped half-way: this one starts on a line of its own.
    mended.reserve(record.size() + 1);
    mended += '\n';
    mended += record;
    record = mended;
  }
  std::size_t written = 0;
  while (written < record.size()) {
    const ssize_t n = ::write(fd_, record.data() + written, record.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that moves nothing without an error would repeat for ever: the device is full.
      const WriteError failure = Failure(n < 0 ? errno : ENOSPC);
      // With 2 bytes of "abc\n" written, the last byte out is 'b' and cut_ becomes true; if just
      // the mending line break got out, it becomes false. With nothing written cut_ keeps its
      // value, as an earlier cut still stands.
      if (written > 0) cut_ = record[written - 1] != '\n';
      if (!error_) error_ = failure;
      return failure;
    }
    written += static_cast<std::size_t>(n);
  }
  cut_ = false;
  ++records_;
  return std::nullopt;
}

std::optional<WriteError> RecordFile::Close() {
  if (fd_ < 0) return std::nullopt;
  // Clearing fd_ first makes a second Close a no-op and keeps the destructor from closing a number
  // the system may have given out again.
  const int fd = std::exchange(fd_, -1);
  // close() is not repeated after EINTR: on Linux the descriptor is gone either way.
  if (close_(fd) != 0 && errno != EINTR) {
    const WriteError failure = Failure(errno);
    if (!error_) error_ = failure;
    return failure;
  }
  return std::nullopt;
}

}  // namespace padwright::cli
