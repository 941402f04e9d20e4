#include "isp/FailureAdvice.h"

#include <string>

namespace padwright {

namespace {

using text::Msg;

constexpr text::Message kStartAgain =
    Msg("Unplug the pad, plug it in again while holding L3 and D-pad right, and run the update "
        "again.");

constexpr text::Message kRunAgainInUpdateMode =
    Msg("The pad stays in update mode: run the update again.");

}  // namespace

FailureAdvice AdviceFor(const UpdateFailure& f, const text::Language& say) {
  switch (f.cause) {
    case FailureCause::None:
      return {{}, {}, true};
    case FailureCause::Timeout:
      return {say(Msg("The pad stopped answering during the update.")), say(kStartAgain), true};
    case FailureCause::NoDevice:
      return {say(Msg("The pad was disconnected during the update.")),
              say(Msg("Plug it in again while holding L3 and D-pad right, run the update again, "
                      "and leave the cable alone until the result shows.")),
              true};
    case FailureCause::TransferFailed:
      return {f.osReason.empty() ? say(Msg("A transfer with the pad failed."))
                                 : say(Msg("A transfer with the pad failed ({reason})."),
                                       {{"reason", f.osReason}}),
              say(Msg("Unplug the pad and plug it in again while holding L3 and D-pad right, then "
                      "run the update again; if it happens again, use another USB port or "
                      "cable.")),
              true};
    case FailureCause::ShortReply:
    case FailureCause::ChecksumEcho:
      return {say(Msg("The pad's answers arrived damaged.")),
              say(Msg("Check the USB cable (or use another port without a hub), then run the "
                      "update again.")),
              true};
    case FailureCause::VersionRefused:
      if (f.version == 0) {
        return {say(Msg("This pad's loader did not tell its version.")), say(kStartAgain), true};
      }
      return {say(Msg("This pad's loader (version {version}) is newer than this updater "
                      "supports."),
                  {{"version", std::to_string(f.version)}}),
              say(Msg("Get a newer version of Padwright: updating again with this one cannot "
                      "work.")),
              false};
    case FailureCause::DeviceIdZero:
      return {say(Msg("This pad's loader did not identify its chip.")),
              say(Msg("Padwright cannot update this pad: updating again will not help.")), false};
    case FailureCause::ChecksumMismatch:
      return {say(Msg("The firmware was written but did not verify.")), say(kStartAgain), true};
    case FailureCause::BadImage:
      return {say(Msg("The firmware built into this updater is damaged.")),
              say(Msg("Get Padwright again from where you downloaded it: updating again with this "
                      "copy cannot work.")),
              false};
    case FailureCause::ImageRefused:
      return {say(Msg("There is no firmware for this pad's loader in this updater.")),
              say(Msg("Get the Padwright made for this pad: updating again with this one cannot "
                      "work.")),
              false};
    case FailureCause::Interrupted:
      if (f.phase == FailurePhase::Judgement) {
        return {say(Msg("The update was stopped while waiting for the pad; its new firmware was "
                        "written, verified and started.")),
                say(Msg("Unplug the pad and plug it in again to use it.")), true};
      }
      if (f.phase < FailurePhase::ProgramSync) {
        return {say(Msg("The update was stopped before anything was written.")),
                say(kRunAgainInUpdateMode), true};
      }
      if (f.bytesWritten == 0) {
        return {say(Msg("The update was stopped; nothing was written.")),
                say(kRunAgainInUpdateMode), true};
      }
      return {say(text::MsgPlural("The update was stopped; {written} of {count} byte was written.",
                                  "The update was stopped; {written} of {count} bytes were "
                                  "written."),
                  f.bytesTotal, {{"written", std::to_string(f.bytesWritten)}}),
              say(kRunAgainInUpdateMode), true};
    case FailureCause::NoLoader:
      return {say(Msg("No pad in update mode was found when Update was pressed.")),
              say(Msg("Plug the pad in while holding L3 and D-pad right, then press Update.")),
              true};
    case FailureCause::PadNotInUpdateMode:
      return {say(Msg("The pad is plugged in normally, not in update mode.")),
              say(Msg("Unplug it, hold L3 and D-pad right, and plug it in again.")), true};
    case FailureCause::LoaderStayed:
      return {say(Msg("The pad stayed in update mode after the update.")), say(kStartAgain), true};
    case FailureCause::PadNotBack:
      return {say(Msg("The pad did not restart with the new firmware.")),
              say(Msg("Unplug the pad and plug it in again; if it does not work, update it again "
                      "in update mode (L3 and D-pad right held while plugging it in).")),
              true};
  }
  return {{}, {}, true};
}

std::string AdviceLine(const UpdateFailure& failure, const text::Language& say) {
  const FailureAdvice a = AdviceFor(failure, say);
  if (a.detail.empty()) return a.advice;
  if (a.advice.empty()) return a.detail;
  // Translators: what happened and what to do, each a sentence of its own; join them as your
  // language joins two sentences (Japanese and Chinese without a space).
  return say(Msg("{what} {todo}"), {{"what", a.detail}, {"todo", a.advice}});
}

}  // namespace padwright
