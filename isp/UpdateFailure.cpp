#include "isp/UpdateFailure.h"

#include <cstdio>

#include "common/HexNumber.h"

namespace padwright {

namespace {

// What went wrong with an exchange on the link, as a phrase.
std::string LinkProblem(const UpdateFailure& f) {
  switch (f.cause) {
    case FailureCause::TransferFailed:
      return "a transfer with the loader failed" +
             (f.osReason.empty() ? std::string() : " (" + f.osReason + ")");
    case FailureCause::ShortReply:
      return "a short reply from the loader";
    case FailureCause::ChecksumEcho:
      return "a reply with a wrong checksum echo";
    case FailureCause::Timeout:
      return "no reply from the loader in time";
    default:
      return "the loader could not be reached (unplugged?)";
  }
}

// How much of the image had gone out, as the end of a sentence.
std::string WrittenSoFar(const UpdateFailure& f) {
  if (f.bytesWritten == 0)
    return "before any of the " + std::to_string(f.bytesTotal) + " bytes was written";
  return "after " + std::to_string(f.bytesWritten) + " of " + std::to_string(f.bytesTotal) +
         " bytes";
}

std::string SecondsText(std::uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

}  // namespace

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
  return "none";
}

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

std::string DescribeFailure(const UpdateFailure& f) {
  const std::string problem = LinkProblem(f);
  const std::string written = WrittenSoFar(f);
  if (f.cause == FailureCause::Interrupted) {
    if (f.phase < FailurePhase::ProgramSync) return "stopped on request before programming";
    if (f.phase == FailurePhase::Judgement) {
      return "stopped while waiting for the pad to come back; the firmware was programmed, "
             "verified and started";
    }
    return "stopped on request " + written + ", without starting the firmware";
  }
  switch (f.phase) {
    case FailurePhase::None:
      return {};
    case FailurePhase::Lookup:
      if (f.cause == FailureCause::PadNotInUpdateMode) {
        return "no ISP loader found; the pad is plugged in normally";
      }
      return "no ISP loader found";
    case FailurePhase::Sync:
      return "SyncPacketNumber failed: " + problem;
    case FailurePhase::Version:
      if (f.cause == FailureCause::VersionRefused) {
        return "loader version " + std::to_string(f.version) +
               " refused (this updater knows versions 1 to " + std::to_string(f.newestKnown) + ")";
      }
      return "GetVersion failed: " + problem;
    case FailurePhase::DeviceId:
      if (f.cause == FailureCause::DeviceIdZero) return "the loader reported device ID 0";
      return "GetDeviceId failed: " + problem;
    case FailurePhase::Config:
      return "ReadConfig failed: " + problem;
    case FailurePhase::ApromSize:
      return "SetApromSize failed: " + problem;
    case FailurePhase::ImageLoad: {
      if (f.cause == FailureCause::ImageRefused) {
        return "no firmware image for this loader" + (f.reason.empty() ? "" : ": " + f.reason);
      }
      std::string text = "the edition's firmware image does not load: ";
      if (f.line > 0) text += "line " + std::to_string(f.line) + ": ";
      return text + f.reason;
    }
    case FailurePhase::ProgramSync:
    case FailurePhase::FirstPacket:
    case FailurePhase::Chunk:
    case FailurePhase::Checksum:
      if (f.cause == FailureCause::ChecksumMismatch) {
        return "checksum " + Hex16(f.got) + " reported, expected " + Hex16(f.expected);
      }
      return "programming stopped " + written + ": " + problem;
    case FailurePhase::Judgement: {
      const std::string where = f.port.empty() ? std::string() : " on USB port " + f.port;
      const std::string after = SecondsText(f.settleMs);
      if (f.cause == FailureCause::LoaderStayed) {
        return "programmed and verified, but the loader is still on the bus after " + after;
      }
      return "programmed and verified, but the pad did not come back within " + after + where;
    }
  }
  return {};
}

}  // namespace padwright
