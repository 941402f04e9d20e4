#include "cli/RunVerdict.h"

#include "cli/Commands.h"

namespace padwright::cli {

namespace {

std::string InterruptedReason(const UpdateFailure& failure, ReasonUse use,
                              const text::Language& say) {
  using text::Msg;
  if (failure.phase == FailurePhase::Judgement) return DescribeFailure(failure, say);
  if (failure.phase < FailurePhase::ProgramSync || failure.bytesWritten == 0) {
    return say(Msg("stopped before programming; nothing was written"));
  }
  const std::initializer_list<text::Arg> args = {{"written", std::to_string(failure.bytesWritten)},
                                                 {"total", std::to_string(failure.bytesTotal)}};
  if (use == ReasonUse::Alone) {
    return say(text::MsgPlural("programming stopped after {written} of {total} byte; the pad stays "
                               "in update mode",
                               "programming stopped after {written} of {total} bytes; the pad "
                               "stays in update mode"),
               failure.bytesTotal, args);
  }
  return say(text::MsgPlural("programming stopped after {written} of {total} byte",
                             "programming stopped after {written} of {total} bytes"),
             failure.bytesTotal, args);
}

}  // namespace

RunVerdict VerdictOf(const RunOutcome& outcome, ReasonUse use, const text::Language& say) {
  const UpdateFailure& failure = outcome.failure;
  if (outcome.succeeded()) return {kExitSuccess, "success", {}};
  if (outcome.result == RunResult::Interrupted) {
    return {kExitInterrupted, "interrupted", InterruptedReason(failure, use, say)};
  }
  if (failure.phase == FailurePhase::Judgement) {
    return {kExitPadNotBack, "pad-not-back", DescribeFailure(failure, say)};
  }
  if (failure.phase < FailurePhase::ProgramSync) {
    return {kExitConnectFailed, "connect-failed", DescribeFailure(failure, say)};
  }
  return {kExitProgramFailed, "programming-failed", DescribeFailure(failure, say)};
}

}  // namespace padwright::cli
