/*
 * Turns the record of a failed update into the sentences a person reads. AdviceFor picks the texts
 * by the failure's cause and, for a few causes, refines them with the loader version, the system's
 * reason, the phase or the byte counts. AdviceLine runs that same choice and joins its two texts.
 * The result depends on nothing but the record passed in, so calls may come in any order.
 */
#include "isp/FailureAdvice.h"

namespace padwright {

namespace {

constexpr const char* kStartAgain =
    "Unplug the pad, plug it in again while holding L3 and D-pad right, and run the update "
    "again.";

// Gives a fragment without capital or full stop, because the caller sets it after a semicolon:
// 4096 of 20480 bytes gives "4096 of 20480 bytes were written".
std::string WrittenPart(const UpdateFailure& f) {
  if (f.bytesWritten == 0) return "nothing was written";
  return std::to_string(f.bytesWritten) + " of " + std::to_string(f.bytesTotal) +
         " bytes were written";
}

}  // namespace

FailureAdvice AdviceFor(const UpdateFailure& f) {
  switch (f.cause) {
    case FailureCause::None:
      return {{}, {}, true};
    case FailureCause::Timeout:
      return {"The pad stopped answering during the update.", kStartAgain, true};
    case FailureCause::NoDevice:
      return {"The pad was disconnected during the update.",
              "Plug it in again while holding L3 and D-pad right, run the update again, and leave "
              "the cable alone until the result shows.",
              true};
    case FailureCause::TransferFailed:
      // The system's reason goes in brackets when there is one; without it the sentence just ends.
      return {"A transfer with the pad failed" +
                  (f.osReason.empty() ? std::string(".") : " (" + f.osReason + ")."),
              "Unplug the pad and plug it in again while holding L3 and D-pad right, then run "
              "the update again; if it happens again, use another USB port or cable.",
              true};
    // In both cases a reply did arrive: one shorter than a full report, or one with the expected
    // packet number but the wrong checksum echo.
    case FailureCause::ShortReply:
    case FailureCause::ChecksumEcho:
      return {"The pad's answers arrived damaged.",
              "Check the USB cable (or use another port without a hub), then run the update "
              "again.",
              true};
    case FailureCause::VersionRefused:
      // ConnectLoader refuses version 0 and versions above the newest known under this one cause,
      // so zero is split off here: it allows a retry, a too new loader does not.
      if (f.version == 0) return {"This pad's loader did not tell its version.", kStartAgain, true};
      return {"This pad's loader (version " + std::to_string(f.version) +
                  ") is newer than this updater supports.",
              "Get a newer version of Padwright: updating again with this one cannot work.", false};
    case FailureCause::DeviceIdZero:
      return {"This pad's loader did not identify its chip.",
              "Padwright cannot update this pad: updating again will not help.", false};
    case FailureCause::ChecksumMismatch:
      return {"The firmware was written but did not verify.", kStartAgain, true};
    case FailureCause::BadImage:
      return {"The firmware built into this updater is damaged.",
              "Get Padwright again from where you downloaded it: updating again with this copy "
              "cannot work.",
              false};
    case FailureCause::ImageRefused:
      return {"There is no firmware for this pad's loader in this updater.",
              "Get the Padwright made for this pad: updating again with this one cannot work.",
              false};
    case FailureCause::Interrupted:
      // Tested before the other phases because the new firmware is already running here, while the
      // returns below say that the pad stays in update mode.
      if (f.phase == FailurePhase::Judgement) {
        return {
            "The update was stopped while waiting for the pad; its new firmware was written, "
            "verified and started.",
            "Unplug the pad and plug it in again to use it.", true};
      }
      // Relies on the declared order of FailurePhase: a phase placed before ProgramSync is
      // reported as having written nothing.
      if (f.phase < FailurePhase::ProgramSync) {
        return {"The update was stopped before anything was written.",
                "The pad stays in update mode: run the update again.", true};
      }
      return {"The update was stopped; " + WrittenPart(f) + ".",
              "The pad stays in update mode: run the update again.", true};
    case FailureCause::NoLoader:
      return {"No pad in update mode was found when Update was pressed.",
              "Plug the pad in while holding L3 and D-pad right, then press Update.", true};
    case FailureCause::PadNotInUpdateMode:
      return {"The pad is plugged in normally, not in update mode.",
              "Unplug it, hold L3 and D-pad right, and plug it in again.", true};
    case FailureCause::LoaderStayed:
      return {"The pad stayed in update mode after the update.", kStartAgain, true};
    case FailureCause::PadNotBack:
      return {"The pad did not restart with the new firmware.",
              "Unplug the pad and plug it in again; if it does not work, update it again in "
              "update mode (L3 and D-pad right held while plugging it in).",
              true};
  }
  // Reached only by a cause without a case above; it reads like None.
  return {{}, {}, true};
}

std::string AdviceLine(const UpdateFailure& failure) {
  const FailureAdvice a = AdviceFor(failure);
  // Checking each text for emptiness avoids a stray space; when both are empty the line is empty
  // too.
  if (a.detail.empty()) return a.advice;
  if (a.advice.empty()) return a.detail;
  return a.detail + " " + a.advice;
}

}  // namespace padwright
