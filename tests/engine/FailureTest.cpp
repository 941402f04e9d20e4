// Why a run stopped, as the engine records it: the step, the cause and what went out by then.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "isp/FailureAdvice.h"
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"
#include "sim/SimulatedBus.h"
#include "tests/support/PrintByName.h"
#include "tests/support/RunSequence.h"

namespace padwright {
namespace {

using sim::FaultKind;

// Runs an UpdateEngine against a simulated loader that is set up to stop it at a chosen step, then
// compares the engine's lastFailure() with what should have been recorded. A table row goes
// through one order of calls: plug in the loader, arm the fault, replace the image lines if given,
// open, connect and, if the connect is meant to succeed, program. The same record then goes
// through DescribeFailure and AdviceLine, which ties the engine's bookkeeping to the words made
// from it. Two single tests add a chunk that uses up its resends and a good run that clears an
// earlier failure.
constexpr UsbIdentity kPad{0x0416, 0x7390};
using testsupport::PrintTo;

// The defaults describe a loader that is opened and has no fault, so a row names only what departs
// from that and what it expects. Designated initialisers must follow the order of declaration, so
// moving a field here breaks rows that set it.
struct FailureCase {
  const char* name;
  std::uint8_t version = 38;
  std::uint32_t deviceId = 0x00235100;
  bool enciphered = false;  // a loader that deciphers the second edition's plain image
  // Left empty, the engine keeps the image of its edition.
  std::vector<std::string> hexLines = {};
  FaultKind fault = FaultKind::NoReply;
  // Without a request no fault is armed, and fault and count have no effect.
  std::optional<sim::FaultTarget> request = std::nullopt;
  std::uint32_t count = 1;
  bool openLoader = true;
  FailurePhase phase;
  FailureCause cause;
  // Counted from 1 and without the first packet, which has a phase of its own; it stays 0 for a
  // failure in another phase.
  std::size_t chunk = 0;
  int resends = 0;
  // Counts what was sent, not what was confirmed: a first packet that gets no answer still gives
  // 48, and an unanswered third chunk gives 48 + 3 * 56 = 216.
  std::uint32_t bytesWritten = 0;
  const char* description;  // DescribeFailure, in full (nullptr: the checksum line)
  const char* userPart;     // must appear in AdviceLine
};

class EngineFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EngineFailure, RecordsThePhaseTheCauseAndTheBytesWritten) {
  const FailureCase& c = GetParam();
  sim::SimulatedBus pad;
  UpdateEngine engine(pad, SecondEdition(), kPad);
  sim::LoaderConfig config;
  config.version = c.version;
  config.deviceId = c.deviceId;
  config.enciphered = c.enciphered;
  pad.PlugLoader(config);
  // Armed before the loader is opened, so that it can hit the very first command of the connect.
  if (c.request) pad.AddFault(c.fault, *c.request, c.count);
  if (!c.hexLines.empty()) engine.SetHexLines(c.hexLines);

  // Skipping the open leaves the engine without a connection, and the connect must then report
  // NoDevice in the Sync phase.
  if (c.openLoader) {
    ASSERT_TRUE(engine.OpenLoader());
  }
  const bool connected = engine.ConnectForUpdate();
  // Relies on the order in which FailurePhase is declared: the phases of ConnectForUpdate,
  // ImageLoad among them, must come before ProgramSync, and those of ProgramForUpdate from there
  // on. A phase put on the wrong side makes this test expect the failure from the wrong call.
  const bool inConnect = c.phase < FailurePhase::ProgramSync;
  // Stops on a mismatch, since the checks below would otherwise judge a record left by another
  // step than the row is about.
  ASSERT_EQ(connected, !inConnect) << DescribeFailure(engine.lastFailure());
  if (!inConnect) {
    EXPECT_FALSE(engine.lastFailure()) << "a connect that succeeded leaves no failure";
    EXPECT_FALSE(engine.ProgramForUpdate());
  }

  // Read after the last call to the engine, so one set of checks serves failures of both the
  // connect and the programming.
  const UpdateFailure& f = engine.lastFailure();
  EXPECT_EQ(f.phase, c.phase);
  EXPECT_EQ(f.cause, c.cause);
  EXPECT_EQ(f.chunk, c.chunk);
  EXPECT_EQ(f.resends, c.resends);
  EXPECT_EQ(f.bytesWritten, c.bytesWritten);
  if (c.phase == FailurePhase::Chunk) {
    // Rounds up, so a last partial chunk counts as one. For 69504 bytes with a first packet of 48
    // and chunks of 56, 69456 bytes remain: 1240 full chunks and 16 bytes more, so 1241.
    const std::size_t size = engine.image().size();
    EXPECT_EQ(f.chunks, (size - kFirstChunkSize + kDataSize - 1) / kDataSize);
  }
  // The total is checked only once the connect has succeeded, because a connect can stop before
  // the image is loaded.
  if (!inConnect) {
    EXPECT_EQ(f.bytesTotal, engine.image().size());
  }
  if (c.cause == FailureCause::ChecksumMismatch) {
    // The optional is dereferenced on the next line, so an empty one must end the test here.
    ASSERT_TRUE(engine.reportedChecksum());
    EXPECT_EQ(f.got, *engine.reportedChecksum());
    EXPECT_EQ(f.expected, SecondEdition().expectedChecksum);
    EXPECT_NE(f.got, f.expected);
  }
  if (c.description != nullptr) {
    // Compared in full, so the step's name, the byte counts and the punctuation are all held
    // fixed.
    EXPECT_EQ(DescribeFailure(f), c.description);
  } else {
    // The reported checksum comes from the simulated loader, so the line is built from the record
    // rather than written into the table. The text takes 41 characters with four-digit values,
    // well within the buffer.
    char expected[64];
    std::snprintf(expected, sizeof expected, "checksum 0x%04X reported, expected 0x%04X", f.got,
                  f.expected);
    EXPECT_EQ(DescribeFailure(f), expected);
  }
  EXPECT_NE(AdviceLine(f).find(c.userPart), std::string::npos) << AdviceLine(f);
}

// Rows follow the order of the steps in a run, from the sync to the checksum. ResendDamagedToo
// shows how bytes are taken back: chunk 1 went out, but its reply was damaged and so was the reply
// to the Resend, so the record says 48 and not 104. A chunk that has to go again is not counted
// until it is sent again. WrongChecksum has no fault at all: the loader deciphers a plain image,
// so all 69504 bytes go out and only the final comparison fails.
INSTANTIATE_TEST_SUITE_P(
    Steps, EngineFailure,
    ::testing::Values(
        FailureCase{
            .name = "NeverOpened",
            .openLoader = false,
            .phase = FailurePhase::Sync,
            .cause = FailureCause::NoDevice,
            .description = "SyncPacketNumber failed: the loader could not be reached (unplugged?)",
            .userPart = "disconnected"},
        FailureCase{.name = "SilentLoader",
                    .request = sim::FaultTarget::Command(kCmdSyncPacketNumber),
                    .count = 3,
                    .phase = FailurePhase::Sync,
                    .cause = FailureCause::Timeout,
                    .description = "SyncPacketNumber failed: no reply from the loader in time",
                    .userPart = "stopped answering"},
        FailureCase{.name = "ShortVersionReply",
                    .fault = FaultKind::ShortReply,
                    .request = sim::FaultTarget::Command(kCmdGetVersion),
                    .phase = FailurePhase::Version,
                    .cause = FailureCause::ShortReply,
                    .description = "GetVersion failed: a short reply from the loader",
                    .userPart = "damaged"},
        FailureCase{
            .name = "NewerLoader",
            .version = 39,
            .phase = FailurePhase::Version,
            .cause = FailureCause::VersionRefused,
            .description = "loader version 39 refused (this updater knows versions 1 to 38)",
            .userPart = "(version 39) is newer than this updater supports"},
        FailureCase{.name = "DeviceIdZero",
                    .deviceId = 0,
                    .phase = FailurePhase::DeviceId,
                    .cause = FailureCause::DeviceIdZero,
                    .description = "the loader reported device ID 0",
                    .userPart = "did not identify"},
        FailureCase{.name = "ConfigEcho",
                    .fault = FaultKind::WrongEcho,
                    .request = sim::FaultTarget::Command(kCmdReadConfig),
                    .phase = FailurePhase::Config,
                    .cause = FailureCause::ChecksumEcho,
                    .description = "ReadConfig failed: a reply with a wrong checksum echo",
                    .userPart = "damaged"},
        FailureCase{.name = "ApromSizeUnanswered",
                    .version = 34,
                    .request = sim::FaultTarget::Command(kCmdSetApromSize),
                    .phase = FailurePhase::ApromSize,
                    .cause = FailureCause::Timeout,
                    .description = "SetApromSize failed: no reply from the loader in time",
                    .userPart = "stopped answering"},
        FailureCase{.name = "BadImageLine",
                    .hexLines = {":0100000011EE", ":0100010G22DC", ":00000001FF"},
                    .phase = FailurePhase::ImageLoad,
                    .cause = FailureCause::BadImage,
                    .description = "the edition's firmware image does not load: line 2: the "
                                   "record has a character that is not a hexadecimal digit",
                    .userPart = "damaged"},
        FailureCase{.name = "ProgramSyncUnanswered",
                    .request = sim::FaultTarget::Command(kCmdSyncPacketNumber, 3),
                    .phase = FailurePhase::ProgramSync,
                    .cause = FailureCause::Timeout,
                    .bytesWritten = 0,
                    .description = "programming stopped before any of the 69504 bytes was "
                                   "written: no reply from the loader in time",
                    .userPart = "stopped answering"},
        FailureCase{.name = "FirstPacketUnanswered",
                    .request = sim::FaultTarget::Command(kCmdWriteAprom),
                    .phase = FailurePhase::FirstPacket,
                    .cause = FailureCause::Timeout,
                    .bytesWritten = 48,
                    .description = "programming stopped after 48 of 69504 bytes: no reply from "
                                   "the loader in time",
                    .userPart = "stopped answering"},
        FailureCase{.name = "ThirdChunkUnanswered",
                    .request = sim::FaultTarget::Chunk(3),
                    .phase = FailurePhase::Chunk,
                    .cause = FailureCause::Timeout,
                    .chunk = 3,
                    .bytesWritten = 48 + 3 * 56,
                    .description = "programming stopped after 216 of 69504 bytes: no reply from "
                                   "the loader in time",
                    .userPart = "stopped answering"},
        FailureCase{.name = "PulledDuringSecondChunk",
                    .fault = FaultKind::Unplug,
                    .request = sim::FaultTarget::Chunk(2),
                    .phase = FailurePhase::Chunk,
                    .cause = FailureCause::NoDevice,
                    .chunk = 2,
                    .bytesWritten = 48 + 2 * 56,
                    .description = "programming stopped after 160 of 69504 bytes: the loader "
                                   "could not be reached (unplugged?)",
                    .userPart = "disconnected"},
        FailureCase{.name = "ResendDamagedToo",
                    .fault = FaultKind::WrongEcho,
                    // The first chunk and the Resend that asks for it again.
                    .request = testsupport::FirstContinueRequest(),
                    .count = 2,
                    .phase = FailurePhase::Chunk,
                    .cause = FailureCause::ChecksumEcho,
                    .chunk = 1,
                    .resends = 1,
                    .bytesWritten = 48,
                    .description = "programming stopped after 48 of 69504 bytes: a reply with a "
                                   "wrong checksum echo",
                    .userPart = "damaged"},
        FailureCase{.name = "WrongChecksum",
                    .enciphered = true,
                    .phase = FailurePhase::Checksum,
                    .cause = FailureCause::ChecksumMismatch,
                    .bytesWritten = 69504,
                    .description = nullptr,
                    .userPart = "did not verify"}),
    [](const auto& param) { return std::string(param.param.name); });

// Unlike the row ResendDamagedToo, here the Resend requests are answered well and only the chunk
// itself keeps failing, so the run ends at the limit on resends. The fault is armed once more than
// that limit: one for the first sending and one for each resend. With one fewer, the last sending
// would get a good reply and the run would go on.
TEST(EngineFailureTest, AChunkDamagedSixteenTimesIsGivenUpWithTheCount) {
  sim::SimulatedBus pad;
  UpdateEngine engine(pad, SecondEdition(), kPad);
  pad.PlugLoader(sim::LoaderConfig{});
  // The first chunk's reply is damaged each time; the resends' replies are fine.
  pad.AddFault(FaultKind::ShortReply, sim::FaultTarget::Chunk(1), kMaxConsecutiveResends + 1);
  ASSERT_TRUE(engine.OpenLoader());
  ASSERT_TRUE(engine.ConnectForUpdate());
  EXPECT_FALSE(engine.ProgramForUpdate());
  const UpdateFailure& f = engine.lastFailure();
  EXPECT_EQ(f.phase, FailurePhase::Chunk);
  EXPECT_EQ(f.cause, FailureCause::ShortReply);
  EXPECT_EQ(f.chunk, 1u);
  // The first sending is not a resend, so the count stops at the limit itself although one more
  // reply than that was damaged.
  EXPECT_EQ(f.resends, kMaxConsecutiveResends);
  // 104 bytes: each Resend takes the chunk's 56 bytes off the count and sending it again puts them
  // back, so the last sending is included.
  EXPECT_EQ(f.bytesWritten, 48u + 56u) << "the chunk went out again before its reply failed";
}

TEST(EngineFailureTest, ASuccessfulRunClearsTheLastFailure) {
  sim::SimulatedBus pad;
  UpdateEngine engine(pad, SecondEdition(), kPad);
  pad.PlugLoader(sim::LoaderConfig{});
  // The fault has to be used up in the first run, since the second one sends the same command to
  // the same loader and must succeed.
  pad.AddFault(FaultKind::NoReply, sim::FaultTarget::Command(kCmdWriteAprom));
  ASSERT_TRUE(engine.OpenLoader());
  ASSERT_TRUE(engine.ConnectForUpdate());
  // These checks make sure there is a failure to clear; without one, the second half would pass
  // without proving anything.
  ASSERT_FALSE(engine.ProgramForUpdate());
  ASSERT_EQ(engine.lastFailure().phase, FailurePhase::FirstPacket);
  // The loader is not told to start the application, so it stays on the bus and can be opened
  // again without plugging in another.
  engine.EndSession(StartApplication::No);

  ASSERT_TRUE(engine.OpenLoader());
  ASSERT_TRUE(engine.ConnectForUpdate());
  // The old failure is gone as soon as the new connect succeeds, before anything is programmed, so
  // a caller that looks between the two calls does not see the earlier run's cause.
  EXPECT_FALSE(engine.lastFailure());
  ASSERT_TRUE(engine.ProgramForUpdate());
  // Checked again because programming keeps its own record of how far it got, and a finished run
  // must not leave that behind as a failure.
  EXPECT_FALSE(engine.lastFailure());
}

}  // namespace
}  // namespace padwright
