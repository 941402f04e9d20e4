// How update and station name a finished run: one table of outcomes with the result, the exit
// code and the reason each command gives, where the reason stands before the advice (update) or
// alone (station).
#include <gtest/gtest.h>

#include <string>

#include "cli/Commands.h"
#include "cli/RunVerdict.h"
#include "text/Language.h"

namespace padwright::cli {
namespace {

// Checks the mapping from a finished run to its verdict without running anything: each test fills
// a RunOutcome by hand and passes it to VerdictOf, so no device or simulated bus takes part. This
// helper sets the fields the failing cases share, including a total of 69504 bytes, and leaves the
// rest at their defaults; a test then adds just the details its expected text quotes. The first
// test walks a table under both reason uses, the second asks for one outcome in German.
RunOutcome Outcome(RunResult result, FailurePhase phase, FailureCause cause) {
  RunOutcome outcome;
  outcome.result = result;
  outcome.failure.phase = phase;
  outcome.failure.cause = cause;
  outcome.failure.bytesTotal = 69504;
  return outcome;
}

TEST(RunVerdictTest, EachOutcomeHasItsResultCodeAndReason) {
  struct Case {
    const char* name;
    RunOutcome outcome;
    int code;
    const char* result;
    // Expected reasons for ReasonUse::BeforeAdvice and ReasonUse::Alone. They differ in one row,
    // the partly written stop, where the reason standing alone also says that the pad stays in
    // update mode.
    const char* beforeAdvice;
    const char* alone;
  };
  RunOutcome partly =
      Outcome(RunResult::Interrupted, FailurePhase::Chunk, FailureCause::Interrupted);
  partly.failure.bytesWritten = 1024;
  // A copy of the partly written outcome, so the byte count is the sole difference: with 1024 the
  // reason quotes progress, with 0 it must say nothing was written although the phase is still
  // Chunk.
  RunOutcome noneWritten = partly;
  noneWritten.failure.bytesWritten = 0;
  RunOutcome stayed =
      Outcome(RunResult::Failure, FailurePhase::Judgement, FailureCause::LoaderStayed);
  // Milliseconds here, seconds with one decimal in the reason: 5000 becomes "5.0 s".
  stayed.failure.settleMs = 5000;
  RunOutcome refused =
      Outcome(RunResult::Failure, FailurePhase::Version, FailureCause::VersionRefused);
  // One above the newest known version; the reason quotes both numbers, as 39 refused and a known
  // range of 1 to 38.
  refused.failure.version = 39;
  refused.failure.newestKnown = 38;
  RunOutcome pulled = Outcome(RunResult::Failure, FailurePhase::Chunk, FailureCause::NoDevice);
  pulled.failure.bytesWritten = 34824;
  RunOutcome mismatch =
      Outcome(RunResult::Failure, FailurePhase::Checksum, FailureCause::ChecksumMismatch);
  mismatch.failure.bytesWritten = 69504;
  // Two different values, so a reason that swapped reported and expected would fail; both are
  // printed in hex with the 0x prefix.
  mismatch.failure.got = 0x1234;
  mismatch.failure.expected = 0x5678;
  // Built without the helper because a success has no phase or cause to set; its reason is
  // expected to be empty in both uses.
  RunOutcome success;
  success.result = RunResult::Success;

  // The table keeps raw pointers into this string, so it must be declared before the cases and
  // stay unchanged while they are read.
  const std::string stopped = "stopped before programming; nothing was written";
  const Case cases[] = {
      {"success", success, kExitSuccess, "success", "", ""},
      {"stopped while connecting",
       Outcome(RunResult::Interrupted, FailurePhase::Sync, FailureCause::Interrupted),
       kExitInterrupted, "interrupted", stopped.c_str(), stopped.c_str()},
      // Stopped at a chunk before the loader took a byte: nothing was written, whatever the step.
      {"stopped before a byte was written", noneWritten, kExitInterrupted, "interrupted",
       stopped.c_str(), stopped.c_str()},
      {"stopped partly written", partly, kExitInterrupted, "interrupted",
       "programming stopped after 1024 of 69504 bytes",
       "programming stopped after 1024 of 69504 bytes; the pad stays in update mode"},
      {"stopped while judging",
       Outcome(RunResult::Interrupted, FailurePhase::Judgement, FailureCause::Interrupted),
       kExitInterrupted, "interrupted",
       "stopped while waiting for the pad to come back; the firmware was programmed, verified and "
       "started",
       "stopped while waiting for the pad to come back; the firmware was programmed, verified and "
       "started"},
      {"loader stayed", stayed, kExitPadNotBack, "pad-not-back",
       "programmed and verified, but the loader is still on the bus after 5.0 s",
       "programmed and verified, but the loader is still on the bus after 5.0 s"},
      {"version refused", refused, kExitConnectFailed, "connect-failed",
       "loader version 39 refused (this updater knows versions 1 to 38)",
       "loader version 39 refused (this updater knows versions 1 to 38)"},
      {"pulled", pulled, kExitProgramFailed, "programming-failed",
       "programming stopped after 34824 of 69504 bytes: the loader could not be reached "
       "(unplugged?)",
       "programming stopped after 34824 of 69504 bytes: the loader could not be reached "
       "(unplugged?)"},
      {"checksum mismatch", mismatch, kExitProgramFailed, "programming-failed",
       "checksum 0x1234 reported, expected 0x5678", "checksum 0x1234 reported, expected 0x5678"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const RunVerdict update = VerdictOf(c.outcome, ReasonUse::BeforeAdvice);
    const RunVerdict station = VerdictOf(c.outcome, ReasonUse::Alone);
    EXPECT_EQ(update.exitCode, c.code);
    EXPECT_EQ(station.exitCode, c.code);
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(update.result, c.result);
    EXPECT_STREQ(station.result, c.result);
    EXPECT_EQ(update.reason, c.beforeAdvice);
    EXPECT_EQ(station.reason, c.alone);
  }
}

TEST(RunVerdictTest, TheReasonSpeaksTheLanguageAskedForAndTheNamesStay) {
  RunOutcome refused =
      Outcome(RunResult::Failure, FailurePhase::Version, FailureCause::VersionRefused);
  refused.failure.version = 39;
  refused.failure.newestKnown = 38;
  // The table test omits the language argument and gets English. Here just the reason may change:
  // the result name and the exit code must match the English row for a refused version.
  const RunVerdict german =
      VerdictOf(refused, ReasonUse::BeforeAdvice, text::FindLanguage("de").value());
  EXPECT_EQ(german.reason,
            "Bootloader-Version 39 abgelehnt (dieser Updater kennt die Versionen 1 bis 38)");
  EXPECT_STREQ(german.result, "connect-failed");
  EXPECT_EQ(german.exitCode, kExitConnectFailed);
}

}  // namespace
}  // namespace padwright::cli
