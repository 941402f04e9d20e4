// Why an update run stopped: the step that failed, the cause, and what had been written by then.
// The engine records one of these in place of a plain false; fronts render it as they need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/Language.h"

namespace padwright {

// The step of the run that failed, in the order a run takes them.
enum class FailurePhase {
  None,
  Lookup,       // looking for the loader to update, before anything was sent
  Sync,         // SyncPacketNumber of the connect sequence
  Version,      // GetVersion
  DeviceId,     // GetDeviceId
  Config,       // ReadConfig
  ApromSize,    // SetApromSize (loaders below version 35)
  ImageLoad,    // the firmware text into the image
  ProgramSync,  // SyncPacketNumber before the first packet
  FirstPacket,  // the packet that announces the area and carries the first 48 bytes
  Chunk,        // Continue packet `chunk` of `chunks` (or the resend asked for it)
  Checksum,     // the loader's checksum of what was written
  Judgement,    // after the firmware was started: the loader must go and the pad come back
};

enum class FailureCause {
  None,
  Timeout,             // no reply within the request's time-out
  NoDevice,            // the device could not be reached: unplugged, or never opened
  TransferFailed,      // the system refused or broke off a transfer, the device still there
                       // (`osReason`)
  ShortReply,          // a reply shorter than a report
  ChecksumEcho,        // a reply whose checksum echo does not match the request
  VersionRefused,      // the loader's version is 0 or newer than this updater knows
  DeviceIdZero,        // the loader reported device ID 0
  ChecksumMismatch,    // the loader's checksum (`got`) is not the image's (`expected`)
  BadImage,            // the firmware text does not load (`line`, `reason`)
  ImageRefused,        // no image fits this loader (the run's image choice refused it)
  Interrupted,         // the run was asked to stop (StopRequest) and stopped at a safe point
  NoLoader,            // Lookup: no loader was there to update
  PadNotInUpdateMode,  // Lookup: no loader, but the pad is there running its firmware
  LoaderStayed,        // Judgement: the updated loader is still on the bus
  PadNotBack,          // Judgement: the pad did not come back under its own identity
};

struct UpdateFailure {
  FailurePhase phase = FailurePhase::None;
  FailureCause cause = FailureCause::None;
  std::size_t chunk = 0;     // FailurePhase::Chunk: 1-based number of the chunk
  std::size_t chunks = 0;    // FailurePhase::Chunk: Continue packets the image takes
  int resends = 0;           // damaged replies of the chunk asked again in a row before it stopped
  std::uint8_t version = 0;  // FailureCause::VersionRefused
  std::uint8_t newestKnown = 0;    // FailureCause::VersionRefused: the newest version accepted
  std::uint16_t got = 0;           // FailureCause::ChecksumMismatch
  std::uint16_t expected = 0;      // FailureCause::ChecksumMismatch
  std::size_t line = 0;            // FailureCause::BadImage: 1-based, 0 for the text as a whole
  std::string reason;              // FailureCause::BadImage
  std::uint32_t bytesWritten = 0;  // image bytes sent to the loader when it stopped
  std::uint32_t bytesTotal = 0;    // image size, once programming started
  // The system's words for the transfer that failed on a dead link ("Broken pipe"), where it
  // gave any.
  std::string osReason;
  // FailurePhase::Judgement: how long the judgement waited, and the port it looked at (empty when
  // the loader's port was not known and any pad counted).
  std::uint32_t settleMs = 0;
  std::string port;

  explicit operator bool() const { return phase != FailurePhase::None; }
};

// The newest loader version this updater knows how to talk to, unless a run is told otherwise.
inline constexpr std::uint8_t kNewestKnownLoader = 38;

// Stable names for machine-readable output ("sync", "chunk", "timeout", ...).
std::string_view PhaseName(FailurePhase phase);
std::string_view CauseName(FailureCause cause);

// One plain line for a developer or a log (English unless `say` gives another language): the
// request that failed and why, e.g. "GetVersion failed: no reply from the loader in time". What it
// means to a person, and what to do, is in FailureAdvice.h.
std::string DescribeFailure(const UpdateFailure& failure, const text::Language& say = {});

}  // namespace padwright
