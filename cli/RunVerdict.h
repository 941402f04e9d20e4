// How a finished update run is named, for every command that runs one (update, station): its
// result for scripts ("connect-failed"), the exit code of the step where it ended, and the
// technical reason in the given language.
#pragma once

#include <string>

#include "isp/UpdateRun.h"
#include "text/Language.h"

namespace padwright::cli {

struct RunVerdict {
  int exitCode = 0;
  // "success", "interrupted", "connect-failed", "programming-failed" or "pad-not-back".
  const char* result = "success";
  // Empty for a success.
  std::string reason;
};

// Where the reason stands: before the advice (update's result line says what to do next after
// it), or alone (the station's table, log and CSV summary have no advice beside it, so a pad left
// partly written says that it stays in update mode).
enum class ReasonUse { BeforeAdvice, Alone };

RunVerdict VerdictOf(const RunOutcome& outcome, ReasonUse use, const text::Language& say = {});

}  // namespace padwright::cli
