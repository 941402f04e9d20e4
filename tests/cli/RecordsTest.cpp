// The records a command keeps (the station's log and CSV summary, the trace): every write is
// checked, a failure comes back at once as a typed value with the system's reason and is kept,
// and a line cut short by a full disk does not swallow the next one. On /dev/full, and on a file
// system of our own that the test fills (a tiny tmpfs, where the test may mount one).
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/Output.h"
#include "cli/RecordFile.h"
#include "cli/StationCsv.h"
#include "cli/StationLog.h"
#include "cli/TraceWriter.h"
#include "cli/UtcTime.h"
#include "tests/support/ScopedTempDir.h"

namespace padwright::cli {
namespace {

using testsupport::ScopedTempDir;

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

nlohmann::ordered_json Record(int n) {
  nlohmann::ordered_json record;
  record["time"] = "2026-12-14T12:50:01.250Z";
  record["port"] = "1-2." + std::to_string(n);
  record["result"] = "success";
  record["reason"] = nullptr;
  return record;
}

// One writer of each kind, made on `path` and asked to write one record.
struct Writer {
  const char* what;
  std::function<std::optional<WriteError>(const std::string& path)> writeOne;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"station log",
       [](const std::string& path) {
         StationLog log(path);
         EXPECT_TRUE(log.ok());
         const std::optional<WriteError> failure = log.Append(Record(1));
         EXPECT_EQ(log.error().has_value(), failure.has_value()) << "the failure is kept";
         return failure;
       }},
      {"CSV summary",
       [](const std::string& path) {
         // The header goes out as the file is opened: on a full disk that is the first failure.
         StationCsv csv(path);
         EXPECT_TRUE(csv.ok());
         std::optional<WriteError> failure = csv.Append({"t", "1-2", "success", "", 38, 10, 1500});
         return failure ? failure : csv.error();
       }},
      {"trace",
       [](const std::string& path) {
         TraceWriter trace(path, 0);
         std::vector<WriteError> told;
         trace.SetErrorHandler([&told](const WriteError& e) { told.push_back(e); });
         Report request{};
         trace.OnRequest(5, request);
         trace.OnReply(6, request, request.size());
         trace.OnBus(7, false, true, "1-2");
         EXPECT_EQ(trace.ok(), !trace.error().has_value());
         EXPECT_LE(told.size(), 1u) << "the handler hears of the first failure only";
         EXPECT_EQ(told.empty(), !trace.error().has_value());
         return trace.Finish();
       }},
  };
  return writers;
}

TEST(RecordFilesTest, AFullDeviceIsToldWithTheSystemsReason) {
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.what);
    const std::optional<WriteError> failure = writer.writeOne("/dev/full");
    ASSERT_TRUE(failure.has_value()) << "a write to /dev/full must fail";
    EXPECT_EQ(failure->code, ENOSPC);
    EXPECT_EQ(failure->what, writer.what);
    EXPECT_FALSE(failure->opening);
    EXPECT_EQ(failure->Describe(), std::string("cannot write the ") + writer.what +
                                       " /dev/full: " + std::strerror(ENOSPC));
  }
}

TEST(RecordFilesTest, AWritableFileTakesEveryRecordWithoutAWord) {
  const ScopedTempDir dir("records");
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.what);
    const std::string path = dir.File(std::string(writer.what) + ".txt");
    EXPECT_EQ(writer.writeOne(path), std::nullopt);
    EXPECT_FALSE(FileLines(path).empty());
  }
}

TEST(RecordFilesTest, AFileThatCannotBeOpenedSaysSoBeforeAnythingIsWritten) {
  const ScopedTempDir dir("records");
  const std::string path = dir.File("no/such/directory/station.jsonl");
  StationLog log(path);
  EXPECT_FALSE(log.ok());
  ASSERT_TRUE(log.error().has_value());
  EXPECT_TRUE(log.error()->opening);
  EXPECT_EQ(log.error()->code, ENOENT);
  EXPECT_EQ(log.error()->Describe(),
            "cannot open the station log " + path + ": " + std::strerror(ENOENT));
  StationCsv csv(path);
  EXPECT_FALSE(csv.ok());
  TraceWriter trace(path, 0);
  EXPECT_FALSE(trace.ok());
  ASSERT_TRUE(trace.error().has_value());
  EXPECT_TRUE(trace.error()->opening);
}

// A file system that reports a failed write-back only at the close (EIO from NFS): the close's
// failure is a lost record, told and kept like a write's.
TEST(RecordFilesTest, AFailureReportedAtTheCloseIsALostWrite) {
  const ScopedTempDir dir("records");
  const std::string path = dir.File("trace.jsonl");
  const auto closeFailingWithEio = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  RecordFile file("trace", path, RecordFile::Mode::Truncate, closeFailingWithEio);
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.Write("{}\n"), std::nullopt);
  EXPECT_FALSE(file.error().has_value());
  const std::optional<WriteError> failure = file.Close();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, EIO);
  EXPECT_FALSE(failure->opening);
  EXPECT_EQ(failure->Describe(), "cannot write the trace " + path + ": " + std::strerror(EIO));
  ASSERT_TRUE(file.error().has_value()) << "the failure is kept";
  EXPECT_EQ(file.error()->code, EIO);
  EXPECT_EQ(file.Close(), std::nullopt) << "closed once";
}

// A tmpfs of `bytes` mounted on a directory of the test's own, unmounted at the end.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(std::size_t bytes) : dir_("records_tmpfs") {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("padwright-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                options.c_str()) == 0) {
      mounted_ = true;
    } else {
      refusal_ = std::strerror(errno);
    }
  }
  ~TinyFileSystem() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  TinyFileSystem(const TinyFileSystem&) = delete;
  TinyFileSystem& operator=(const TinyFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& refusal() const { return refusal_; }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  ScopedTempDir dir_;
  bool mounted_ = false;
  std::string refusal_;
};

// Fills the file system: the log's lines are written until one does not fit. Then room is made
// and the log goes on: the line cut short stands on a line of its own, and every other line is
// whole, the first session's among them.
TEST(RecordFilesTest, ALogOnAFullFileSystemSaysSoAndKeepsItsLinesWhole) {
  constexpr std::size_t kPage = 4096;
  const TinyFileSystem disk(2 * kPage);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.refusal();
  // One page for a file that makes room when it goes, one for the log.
  const std::string ballast = disk.File("ballast");
  {
    std::ofstream out(ballast, std::ios::binary);
    out << std::string(kPage, 'x');
    ASSERT_TRUE(out.flush());
  }
  const std::string path = disk.File("station.jsonl");
  { StationLog(path).Append(Record(0)); }  // an earlier session's line

  StationLog log(path);
  std::optional<WriteError> failure;
  int written = 0;
  while (!failure && written < 1000) {
    failure = log.Append(Record(++written));
  }
  ASSERT_TRUE(failure.has_value()) << "the file system never filled";
  EXPECT_EQ(failure->code, ENOSPC);
  EXPECT_EQ(failure->reason, std::strerror(ENOSPC));
  ASSERT_TRUE(log.error().has_value());
  EXPECT_EQ(log.error()->code, ENOSPC) << "the first failure is kept";
  EXPECT_TRUE(log.Append(Record(5000)).has_value()) << "still full";

  ASSERT_EQ(::unlink(ballast.c_str()), 0);
  EXPECT_EQ(log.Append(Record(9999)), std::nullopt) << "with room again the log goes on";
  EXPECT_TRUE(log.error().has_value()) << "the failure stays known";

  const std::vector<std::string> lines = FileLines(path);
  ASSERT_GE(lines.size(), 3u);
  const nlohmann::json first = nlohmann::json::parse(lines.front(), nullptr, false);
  ASSERT_TRUE(first.is_object()) << lines.front();
  EXPECT_EQ(first["port"], "1-2.0");
  const nlohmann::json last = nlohmann::json::parse(lines.back(), nullptr, false);
  ASSERT_TRUE(last.is_object()) << "the line after the cut one stands whole: " << lines.back();
  EXPECT_EQ(last["port"], "1-2.9999");
  std::size_t broken = 0;
  for (const std::string& line : lines) {
    if (!nlohmann::json::accept(line)) ++broken;
  }
  EXPECT_LE(broken, 1u) << "only the line the disk cut may be broken";
  // The earlier session's line, the written - 1 lines that fitted, the one cut (if the disk cut
  // it rather than refusing it whole) and the last.
  EXPECT_EQ(lines.size(), 1u + static_cast<std::size_t>(written - 1) + broken + 1u);
}

TEST(StationCsvTest, FieldsAreQuotedAsRfc4180Wants) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"success", "success"},
      {"", ""},
      {"1-2.3", "1-2.3"},
      {"stopped after 3, of 4", "\"stopped after 3, of 4\""},
      {"the \"pad\" left", "\"the \"\"pad\"\" left\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" padded ", "\" padded \""},
      {"leading", "leading"},
      {"trailing ", "\"trailing \""},
      {"tab\t", "\"tab\t\""},
      {"\tlead", "\"\tlead\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CsvField(c.text), c.field);
  }
  StationCsvRow row{"2026-12-14T14:42:43.509Z",
                    "sim-4",
                    "programming-failed",
                    "programming stopped after 22392 of 69504 bytes: the loader could not be "
                    "reached (unplugged?)",
                    38,
                    22392,
                    2383};
  EXPECT_EQ(StationCsv::Row(row),
            "2026-12-14T14:42:43.509Z,sim-4,programming-failed,programming stopped after 22392 "
            "of 69504 bytes: the loader could not be reached (unplugged?),38,22392,2.383\r\n");
  row.loaderVersion.reset();
  row.reason = "a, b";
  EXPECT_EQ(StationCsv::Row(row),
            "2026-12-14T14:42:43.509Z,sim-4,programming-failed,\"a, b\",,22392,2.383\r\n");
}

TEST(StationCsvTest, OneHeaderForEverySessionThatAppends) {
  const ScopedTempDir dir("records");
  const std::string path = dir.File("summary.csv");
  {
    StationCsv first(path);
    EXPECT_EQ(first.Append({"t1", "1-1", "success", "", 38, 69504, 4719}), std::nullopt);
  }
  {
    StationCsv second(path);
    EXPECT_EQ(
        second.Append({"t2", "1-2", "connect-failed", "loader version 39 refused", 39, 0, 102}),
        std::nullopt);
  }
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text,
            "time,port,result,reason,loader_version,bytes,seconds\r\n"
            "t1,1-1,success,,38,69504,4.719\r\n"
            "t2,1-2,connect-failed,loader version 39 refused,39,0,0.102\r\n");
}

TEST(UtcTimestampTest, IsTheUtcTimeWhateverTheProcesssZone) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  struct Case {
    std::int64_t msSinceEpoch;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1797252601250, "2026-12-14T12:50:01.250Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  // Five and a half hours east of UTC, then west: a local time would show.
  for (const char* zone : {"XST-5:30", "YST+9"}) {
    const testing::ZoneGuard guard(zone);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.text);
      EXPECT_EQ(UtcTimestamp(system_clock::time_point(milliseconds(c.msSinceEpoch))), c.text);
    }
  }
}

TEST(TerminalTest, ADumbOrUnknownTerminalTakesNoEscapes) {
  struct Case {
    const char* term;
    bool escapes;
  };
  for (const Case& c : {Case{"xterm-256color", true}, Case{"linux", true}, Case{"screen", true},
                        Case{"dumb", false}, Case{"", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.term != nullptr ? c.term : "(unset)");
    EXPECT_EQ(TerminalTakesEscapes(c.term), c.escapes);
  }
}

}  // namespace
}  // namespace padwright::cli
