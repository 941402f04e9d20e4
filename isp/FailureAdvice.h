// What a failed update means to the person in front of it, in one table for every front: the
// windows' reason line, the command line's failure message, the station's list and the JSON
// `advice` field all read it from here.
#pragma once

#include <string>

#include "isp/UpdateFailure.h"
#include "text/Language.h"

namespace padwright {

struct FailureAdvice {
  // What happened, in one sentence: "This pad's loader (version 39) is newer than this updater
  // supports."
  std::string detail;
  // What to do about it, in one sentence. Where running the update again cannot help, it never
  // suggests that.
  std::string advice;
  // Whether updating again can succeed. A window's headline says "try to restart the process"
  // only when it can.
  bool retryHelps = true;
};

// The advice for a failure in the person's language (English unless given); empty texts for a
// run that did not fail.
FailureAdvice AdviceFor(const UpdateFailure& failure, const text::Language& say = {});

// The detail and the advice as one line, for the windows.
std::string AdviceLine(const UpdateFailure& failure, const text::Language& say = {});

}  // namespace padwright
