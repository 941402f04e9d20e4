#include "isp/UpdateFailure.h"

#include <cstdio>

namespace padwright {

namespace {

std::string Hex16(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// What went wrong with an exchange on the link, as a phrase.
std::string LinkProblem(FailureCause cause) {
  switch (cause) {
    case FailureCause::ShortReply:
      return "a short reply from the loader";
    case FailureCause::ChecksumEcho:
      return "a reply with a wrong checksum echo";
    case FailureCause::Timeout:
      return "no reply from the loader in time";
    case FailureCause::Stopped:
      return "stopped on request";
    default:
      return "the loader could not be reached (unplugged?)";
  }
}

}  // namespace

std::string_view PhaseName(FailurePhase phase) {
  switch (phase) {
    case FailurePhase::None:
      return "none";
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
    case FailureCause::Stopped:
      return "stopped";
  }
  return "none";
}

std::string DescribeFailure(const UpdateFailure& f) {
  const std::string problem = LinkProblem(f.cause);
  switch (f.phase) {
    case FailurePhase::None:
      return {};
    case FailurePhase::Sync:
      return "SyncPacketNumber failed: " + problem;
    case FailurePhase::Version:
      if (f.cause == FailureCause::VersionRefused) {
        return "loader version " + std::to_string(f.version) +
               " refused (this updater knows versions 1 to " + std::to_string(kNewestKnownLoader) +
               ")";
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
      return "programming stopped after " + std::to_string(f.bytesWritten) + " of " +
             std::to_string(f.bytesTotal) + " bytes: " + problem;
  }
  return {};
}

std::string UserMessage(const UpdateFailure& f) {
  switch (f.cause) {
    case FailureCause::None:
      return {};
    case FailureCause::Timeout:
      return "The pad stopped answering during the update.";
    case FailureCause::NoDevice:
      return "The pad was disconnected during the update.";
    case FailureCause::ShortReply:
    case FailureCause::ChecksumEcho:
      return "The pad's answers arrived damaged; check the USB cable and try again.";
    case FailureCause::VersionRefused:
      if (f.version == 0) return "This pad's loader did not tell its version.";
      return "This pad's loader (version " + std::to_string(f.version) +
             ") is newer than this updater supports.";
    case FailureCause::DeviceIdZero:
      return "This pad's loader did not identify its chip.";
    case FailureCause::ChecksumMismatch:
      return "The firmware was written but did not verify; run the update again.";
    case FailureCause::BadImage:
      return "The firmware built into this updater is damaged.";
    case FailureCause::Stopped:
      return "The update was stopped before it was complete; run it again.";
  }
  return {};
}

}  // namespace padwright
