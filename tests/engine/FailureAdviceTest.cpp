// What each cause of a failure tells the person: one table, the same words in every front. A
// cause that running the update again cannot mend never suggests it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>

#include "isp/FailureAdvice.h"
#include "tests/support/PrintByName.h"

namespace padwright {
namespace {

// Builds failure records by hand, with no engine or bus, and checks the wording made from them.
// One table of causes feeds two parameterised tests: the first holds the default wording and the
// retry flag to the row, the second puts the same rows through the pseudo-language and German. The
// plain tests after them cover an empty record, the wording for bytes written, and the log lines
// with their cause names. A row's text is matched as part of the detail, so the rest of the
// sentence can change without touching the table.
struct AdviceCase {
  const char* name;
  UpdateFailure failure;
  bool retryHelps;
  const char* detailPart;  // what happened, in the person's words
};

// GoogleTest finds this by argument-dependent lookup and shows a row by its name; without it a
// failed case would print the struct's raw bytes.
void PrintTo(const AdviceCase& c, std::ostream* os) {
  *os << c.name;
}

// The total is fixed so that rows can quote it: Failure(Chunk, Interrupted, 0, 216) has to read as
// "216 of 69504 bytes were written". Fields without a parameter, such as osReason, settleMs and
// port, keep their defaults until a test sets them on the returned record.
UpdateFailure Failure(FailurePhase phase, FailureCause cause, std::uint8_t version = 0,
                      std::uint32_t written = 0) {
  UpdateFailure f;
  f.phase = phase;
  f.cause = cause;
  f.version = version;
  f.newestKnown = kNewestKnownLoader;
  f.bytesWritten = written;
  f.bytesTotal = 69504;
  return f;
}

std::string Lower(std::string text) {
  // std::tolower is undefined for a negative char, so a byte above 127 has to pass through
  // unsigned char first.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class Advice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(Advice, SaysWhatHappenedAndOnlySuggestsARetryThatCanWork) {
  const AdviceCase& c = GetParam();
  const FailureAdvice advice = AdviceFor(c.failure);
  EXPECT_EQ(advice.retryHelps, c.retryHelps);
  EXPECT_NE(advice.detail.find(c.detailPart), std::string::npos) << advice.detail;
  // An empty advice would slip through the checks below whenever retryHelps is true, so it ends
  // the test here.
  ASSERT_FALSE(advice.advice.empty());
  const std::string line = AdviceLine(c.failure);
  // The line is exactly the two sentences joined by one space; a front that shows them apart says
  // the same as one that prints the line.
  EXPECT_EQ(line, advice.detail + " " + advice.advice);
  // Lower case lets one phrase match both at the start of a sentence and inside it.
  const std::string words = Lower(advice.advice);
  const bool suggestsRetry = words.find("run the update again") != std::string::npos ||
                             words.find("try again") != std::string::npos ||
                             words.find("press update") != std::string::npos;
  // The check runs one way: where a retry helps, the advice may use other words than these three
  // phrases. Where it does not, none of them may appear and the word "cannot" must. New retry
  // wording in the advice needs its phrase added above, or this check will not see it.
  if (!c.retryHelps) {
    EXPECT_FALSE(suggestsRetry) << advice.advice;
    EXPECT_NE(words.find("cannot"), std::string::npos)
        << "the advice says why trying again is no use: " << advice.advice;
  }
}

// Short names for the table's rows: Failure(Chunk, Timeout, 0, 160) is a timeout in the chunk
// phase, with version 0 and 160 bytes written.
constexpr FailurePhase Lookup = FailurePhase::Lookup, Sync = FailurePhase::Sync,
                       Version = FailurePhase::Version, DeviceId = FailurePhase::DeviceId,
                       Config = FailurePhase::Config, ImageLoad = FailurePhase::ImageLoad,
                       ProgramSync = FailurePhase::ProgramSync, Chunk = FailurePhase::Chunk,
                       Checksum = FailurePhase::Checksum, Judgement = FailurePhase::Judgement;
using enum FailureCause;

// The cause alone does not settle the answer. VersionRefused with version 39 rules a retry out,
// while with version 0 a retry helps; Interrupted has three details, depending on the phase and
// the bytes written. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryCause, Advice,
    ::testing::Values(
        AdviceCase{"Timeout", Failure(Chunk, Timeout, 0, 160), true, "stopped answering"},
        AdviceCase{"Unplugged", Failure(Chunk, NoDevice, 0, 160), true, "disconnected"},
        AdviceCase{"StalledTransfer",
                   [] {
                     // The lambda sets a field that Failure has no parameter for; the system's
                     // words must come back in brackets inside the detail.
                     UpdateFailure f = Failure(Chunk, TransferFailed, 0, 160);
                     f.osReason = "A device attached to the system is not functioning.";
                     return f;
                   }(),
                   true, "failed (A device attached to the system is not functioning.)"},
        AdviceCase{"ShortReply", Failure(Config, ShortReply), true, "damaged"},
        AdviceCase{"WrongEcho", Failure(Chunk, ChecksumEcho, 0, 48), true, "damaged"},
        AdviceCase{"LoaderTooNew", Failure(Version, VersionRefused, 39), false,
                   "(version 39) is newer than this updater supports"},
        AdviceCase{"VersionZero", Failure(Version, VersionRefused, 0), true,
                   "did not tell its version"},
        AdviceCase{"DeviceIdZero", Failure(DeviceId, DeviceIdZero), false, "did not identify"},
        AdviceCase{"ChecksumMismatch", Failure(Checksum, ChecksumMismatch, 0, 69504), true,
                   "did not verify"},
        AdviceCase{"BadImage", Failure(ImageLoad, BadImage), false, "damaged"},
        AdviceCase{"ImageRefused", Failure(ImageLoad, ImageRefused), false, "no firmware"},
        AdviceCase{"StoppedBeforeWriting", Failure(Sync, Interrupted), true,
                   "before anything was written"},
        AdviceCase{"StoppedWhileWriting", Failure(Chunk, Interrupted, 0, 216), true,
                   "216 of 69504 bytes were written"},
        AdviceCase{"StoppedWaitingForThePad", Failure(Judgement, Interrupted, 0, 69504), true,
                   "written, verified and started"},
        AdviceCase{"NoLoader", Failure(Lookup, NoLoader), true, "No pad in update mode"},
        AdviceCase{"PadPluggedInNormally", Failure(Lookup, PadNotInUpdateMode), true,
                   "plugged in normally"},
        AdviceCase{"LoaderStayed", Failure(Judgement, LoaderStayed, 0, 69504), true,
                   "stayed in update mode"},
        AdviceCase{"PadNotBack", Failure(Judgement, PadNotBack, 0, 69504), true,
                   "did not restart"}),
    [](const auto& p) { return std::string(p.param.name); });

// Each sentence of the table goes through the catalogue whole: in the pseudo-language the
// detail and the advice are each one bracketed text, with the values inside it.
TEST_P(Advice, IsTranslatedWhole) {
  const AdviceCase& c = GetParam();
  // value() throws if the language is not found, which fails the test instead of quietly comparing
  // the default wording.
  const FailureAdvice pseudo = AdviceFor(c.failure, text::FindLanguage("qps").value());
  for (const std::string& sentence : {pseudo.detail, pseudo.advice}) {
    // front() and back() are undefined on an empty string, and a bracketed text has at least two
    // characters.
    ASSERT_GE(sentence.size(), 2u);
    EXPECT_EQ(sentence.front(), '[') << sentence;
    EXPECT_EQ(sentence.back(), ']') << sentence;
    // Two catalogue texts glued together, as in "[a] [b]", would pass the checks of both ends; the
    // count of opening brackets gives them away.
    EXPECT_EQ(std::count(sentence.begin(), sentence.end(), '['), 1) << sentence;
  }
  EXPECT_EQ(pseudo.retryHelps, c.retryHelps);
  // A sentence with no German text that fell back to the default wording would compare equal here.
  const FailureAdvice german = AdviceFor(c.failure, text::FindLanguage("de").value());
  EXPECT_NE(german.detail, AdviceFor(c.failure).detail);
  EXPECT_NE(german.advice, AdviceFor(c.failure).advice);
}

TEST(AdviceTest, ARunThatDidNotFailHasNothingToSay) {
  EXPECT_EQ(AdviceLine(UpdateFailure{}), "");
}

TEST(DescribeFailureTest, TellsNothingWrittenFromSomeWritten) {
  UpdateFailure nothing = Failure(ProgramSync, Timeout, 0, 0);
  // 160 is the first 48 bytes and two chunks of 56.
  UpdateFailure some = Failure(Chunk, Timeout, 0, 160);
  EXPECT_NE(DescribeFailure(nothing).find("before any of the 69504 bytes was written"),
            std::string::npos)
      << DescribeFailure(nothing);
  EXPECT_NE(DescribeFailure(some).find("after 160 of 69504 bytes"), std::string::npos)
      << DescribeFailure(some);
  // Even in the chunk phase a count of 0 is told as nothing written, so the wording follows the
  // bytes and not the phase alone.
  EXPECT_NE(AdviceFor(Failure(Chunk, Interrupted, 0, 0)).detail.find("nothing was written"),
            std::string::npos);
}

// The lookup and the judgement each have two cases that must never be told the same way: the
// line for a log, and the stable name for machine-readable output.
TEST(DescribeFailureTest, TheLookupAndTheJudgementTellTheirCasesApart) {
  struct Case {
    UpdateFailure failure;
    const char* line;
    const char* cause;
  };
  UpdateFailure stayed = Failure(Judgement, LoaderStayed, 0, 69504);
  // Milliseconds are told as seconds with one decimal: 5000 becomes "5.0 s".
  stayed.settleMs = 5000;
  UpdateFailure missing = Failure(Judgement, PadNotBack, 0, 69504);
  missing.settleMs = 30000;
  missing.port = "1-2";
  for (const Case& c : {
           Case{Failure(Lookup, NoLoader), "no ISP loader found", "no-loader"},
           Case{Failure(Lookup, PadNotInUpdateMode),
                "no ISP loader found; the pad is plugged in normally", "pad-not-in-update-mode"},
           Case{stayed, "programmed and verified, but the loader is still on the bus after 5.0 s",
                "loader-stayed"},
           Case{missing,
                "programmed and verified, but the pad did not come back within 30.0 s on USB "
                "port 1-2",
                "pad-not-back"},
       }) {
    // Compared whole, unlike the advice: a changed word or unit in the log line fails here.
    EXPECT_EQ(DescribeFailure(c.failure), c.line);
    EXPECT_EQ(CauseName(c.failure.cause), c.cause);
  }
}

}  // namespace
}  // namespace padwright
