/*
 * Turns a recorded UpdateFailure into text in two forms. PhaseName and CauseName give fixed,
 * untranslated words, while DescribeFailure builds a sentence through the caller's language. It
 * settles a stop on request first, whatever the phase, and then goes by phase, looking at the
 * cause where a phase can fail in more than one way. Failures of an exchange with the loader get
 * their closing phrase from LinkProblem.
 */
#include "isp/UpdateFailure.h"

#include <cstdio>

#include "common/HexNumber.h"
#include "text/Message.h"

namespace padwright {

using text::Msg;
using text::MsgPlural;

namespace {

// What went wrong with an exchange on the link, as a phrase after "… failed: ".
std::string LinkProblem(const UpdateFailure& f, const text::Language& say) {
  // The default takes NoDevice and also causes that have no link phrase, so a cause that is not
  // about the link has to be handled before this is called.
  switch (f.cause) {
    case FailureCause::TransferFailed:
      // Without a reason from the system, the shorter phrase avoids an empty pair of parentheses.
      if (f.osReason.empty()) return say(Msg("a transfer with the loader failed"));
      // Translators: {reason} is the system's own words, e.g. "Broken pipe".
      return say(Msg("a transfer with the loader failed ({reason})"), {{"reason", f.osReason}});
    case FailureCause::ShortReply:
      return say(Msg("a short reply from the loader"));
    case FailureCause::ChecksumEcho:
      return say(Msg("a reply with a wrong checksum echo"));
    case FailureCause::Timeout:
      return say(Msg("no reply from the loader in time"));
    default:
      return say(Msg("the loader could not be reached (unplugged?)"));
  }
}

// Dividing by 1000.0 keeps the fraction: 1500 gives "1.5 s", and 40 rounds to "0.0 s". The largest
// 32-bit value needs nine characters, well within the buffer.
std::string SecondsText(std::uint32_t ms, const text::Language& say) {
  char number[32];
  std::snprintf(number, sizeof number, "%.1f", ms / 1000.0);
  // Translators: a time in seconds, {seconds} as "5.0".
  return say(Msg("{seconds} s"), {{"seconds", number}});
}

}  // namespace

// The views point at string literals, so they stay valid for the life of the program. The switch
// has no default, which lets a compiler warn when a new phase lacks a name.
std::string_view PhaseName(FailurePhase phase) {
  switch (phase) {
    case FailurePhase::None:
      return "none";
    case FailurePhase::Lookup:
      return "lookup";
    case FailurePhase::Sync:
      return "sync";
    case FailurePhase::Version:
      return "version";
    case FailurePhase::DeviceId:
      return "device-id";
    case FailurePhase::Config:
      return "config";
    case FailurePhase::ApromSize:
      return "aprom-size";
    case FailurePhase::ImageLoad:
      return "image-load";
    case FailurePhase::ProgramSync:
      return "program-sync";
    case FailurePhase::FirstPacket:
      return "first-packet";
    case FailurePhase::Chunk:
      return "chunk";
    case FailurePhase::Checksum:
      return "checksum";
    case FailurePhase::Judgement:
      return "judgement";
  }
  // Reached for a value that matches no case; it reads the same as None.
  return "none";
}

// Built like PhaseName: literals that a caller may keep, and no default, so a new cause without a
// name can be noticed at compile time.
std::string_view CauseName(FailureCause cause) {
  switch (cause) {
    case FailureCause::None:
      return "none";
    case FailureCause::Timeout:
      return "timeout";
    case FailureCause::NoDevice:
      return "no-device";
    case FailureCause::TransferFailed:
      return "transfer-failed";
    case FailureCause::ShortReply:
      return "short-reply";
    case FailureCause::ChecksumEcho:
      return "checksum-echo";
    case FailureCause::VersionRefused:
      return "version-refused";
    case FailureCause::DeviceIdZero:
      return "device-id-zero";
    case FailureCause::ChecksumMismatch:
      return "checksum-mismatch";
    case FailureCause::BadImage:
      return "bad-image";
    case FailureCause::ImageRefused:
      return "image-refused";
    case FailureCause::Interrupted:
      return "interrupted";
    case FailureCause::NoLoader:
      return "no-loader";
    case FailureCause::PadNotInUpdateMode:
      return "pad-not-in-update-mode";
    case FailureCause::LoaderStayed:
      return "loader-stayed";
    case FailureCause::PadNotBack:
      return "pad-not-back";
  }
  return "none";
}

// Returns an empty string when the phase is None, unless the cause is Interrupted, which is
// answered before the phase switch.
std::string DescribeFailure(const UpdateFailure& f, const text::Language& say) {
  const std::string total = std::to_string(f.bytesTotal);
  const std::string written = std::to_string(f.bytesWritten);
  if (f.cause == FailureCause::Interrupted) {
    // Relies on the order in which FailurePhase declares its phases: whatever sorts before
    // ProgramSync counts as not yet programming. Moving an enumerator changes which sentence
    // appears.
    if (f.phase < FailurePhase::ProgramSync)
      return say(Msg("stopped on request before programming"));
    // Must come before the byte counts: by the judgement the firmware has been started, and the
    // sentences below say it was not.
    if (f.phase == FailurePhase::Judgement) {
      return say(
          Msg("stopped while waiting for the pad to come back; the firmware was programmed, "
              "verified and started"));
    }
    if (f.bytesWritten == 0) {
      return say(MsgPlural("stopped on request before any of the {total} byte was written, "
                           "without starting the firmware",
                           "stopped on request before any of the {total} bytes was written, "
                           "without starting the firmware"),
                 f.bytesTotal, {{"total", total}});
    }
    // The plural follows the total, not the bytes written: 1 of 2048 still reads "after 1 of 2048
    // bytes".
    return say(MsgPlural("stopped on request after {written} of {total} byte, without starting "
                         "the firmware",
                         "stopped on request after {written} of {total} bytes, without starting "
                         "the firmware"),
               f.bytesTotal, {{"written", written}, {"total", total}});
  }
  // Translators: {request} is the loader's command as the protocol names it ("GetVersion");
  // {problem} what went wrong with it.
  const auto failed = [&](const char* request) {
    // The command name goes in as a placeholder value, so a translation cannot alter it and one
    // message serves all these requests.
    return say(Msg("{request} failed: {problem}"),
               {{"request", request}, {"problem", LinkProblem(f, say)}});
  };
  switch (f.phase) {
    case FailurePhase::None:
      return {};
    case FailurePhase::Lookup:
      // Other lookup causes fall through to the plain sentence.
      if (f.cause == FailureCause::PadNotInUpdateMode) {
        return say(Msg("no ISP loader found; the pad is plugged in normally"));
      }
      return say(Msg("no ISP loader found"));
    case FailurePhase::Sync:
      return failed("SyncPacketNumber");
    case FailurePhase::Version:
      // A refused version is a reply that arrived intact, so it gets its own sentence; what
      // remains is a failed exchange. The device ID of 0 below is split off in the same way.
      if (f.cause == FailureCause::VersionRefused) {
        return say(
            Msg("loader version {version} refused (this updater knows versions 1 to "
                "{newest})"),
            {{"version", std::to_string(f.version)}, {"newest", std::to_string(f.newestKnown)}});
      }
      return failed("GetVersion");
    case FailurePhase::DeviceId:
      if (f.cause == FailureCause::DeviceIdZero) return say(Msg("the loader reported device ID 0"));
      return failed("GetDeviceId");
    case FailurePhase::Config:
      return failed("ReadConfig");
    case FailurePhase::ApromSize:
      return failed("SetApromSize");
    case FailurePhase::ImageLoad: {
      if (f.cause == FailureCause::ImageRefused) {
        // With no reason given, the sentence ends before the colon instead of trailing off after
        // it.
        if (f.reason.empty()) return say(Msg("no firmware image for this loader"));
        // Translators: {reason} is why the image was refused, in English.
        return say(Msg("no firmware image for this loader: {reason}"), {{"reason", f.reason}});
      }
      // A line of 0 means the fault is not tied to one line, so the sentence leaves the number
      // out.
      if (f.line > 0) {
        // Translators: {reason} is what is wrong with the line, in English.
        return say(Msg("the edition's firmware image does not load: line {line}: {reason}"),
                   {{"line", std::to_string(f.line)}, {"reason", f.reason}});
      }
      return say(Msg("the edition's firmware image does not load: {reason}"),
                 {{"reason", f.reason}});
    }
    case FailurePhase::ProgramSync:
    case FailurePhase::FirstPacket:
    case FailurePhase::Chunk:
    case FailurePhase::Checksum:
      // The exchange itself succeeded here, so this has to be caught before LinkProblem, whose
      // default would claim that the loader could not be reached.
      if (f.cause == FailureCause::ChecksumMismatch) {
        return say(Msg("checksum {got} reported, expected {expected}"),
                   {{"got", Hex16(f.got)}, {"expected", Hex16(f.expected)}});
      }
      if (f.bytesWritten == 0) {
        return say(MsgPlural("programming stopped before any of the {total} byte was written: "
                             "{problem}",
                             "programming stopped before any of the {total} bytes was written: "
                             "{problem}"),
                   f.bytesTotal, {{"total", total}, {"problem", LinkProblem(f, say)}});
      }
      // With 512 of 2048 bytes written and the cause Timeout, this reads "programming stopped
      // after 512 of 2048 bytes: no reply from the loader in time".
      return say(MsgPlural("programming stopped after {written} of {total} byte: {problem}",
                           "programming stopped after {written} of {total} bytes: {problem}"),
                 f.bytesTotal,
                 {{"written", written}, {"total", total}, {"problem", LinkProblem(f, say)}});
    case FailurePhase::Judgement: {
      // All three sentences below quote the same wait; a settleMs of 5000 appears as "5.0 s".
      const std::string after = SecondsText(f.settleMs, say);
      if (f.cause == FailureCause::LoaderStayed) {
        return say(Msg("programmed and verified, but the loader is still on the bus after {time}"),
                   {{"time", after}});
      }
      // An empty port has no place in the sentence, so the wording that names a USB port is kept
      // for when one is recorded.
      if (f.port.empty()) {
        return say(Msg("programmed and verified, but the pad did not come back within {time}"),
                   {{"time", after}});
      }
      return say(Msg("programmed and verified, but the pad did not come back within {time} on "
                     "USB port {port}"),
                 {{"time", after}, {"port", f.port}});
    }
  }
  // Reached for a phase value that matches no case, and answers as None does.
  return {};
}

}  // namespace padwright
