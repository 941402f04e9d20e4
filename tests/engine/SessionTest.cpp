// Connecting, programming and ending a session against the simulated loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "editions/EditionProfile.h"
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"
#include "sim/Cipher.h"
#include "sim/SimulatedBus.h"
#include "testing/HexText.h"
#include "tests/support/PrintByName.h"
#include "tests/support/RunSequence.h"
#include "tests/support/SimFlash.h"

namespace padwright {
namespace {

using sim::FaultKind;
using sim::TraceDirection;

using testsupport::RequestCommands;

// Tests that plug a simulated loader into a bus, run an engine against it and then read the bus's
// trace, flash and connection count to see what really went over the wire. Most share the Session
// fixture, where the order is Plug, Connect, Program and, where the end matters, EndSession;
// faults aimed at programming are added between Connect and Program. Progress positions and pump
// calls reach the fixture through the engine's hooks and are checked beside the trace. The tests
// for unloadable texts and small images build their own bus and engine, because they supply their
// own image.
std::vector<Report> Requests(const sim::SimulatedBus& pad) {
  std::vector<Report> requests;
  for (const sim::TraceEntry& e : pad.trace()) {
    if (e.direction == TraceDirection::Request) requests.push_back(e.bytes);
  }
  return requests;
}

// The cast turns std::count's signed result into std::size_t, so that it compares with 0u, 1u and
// the resend totals without mixing signedness.
std::size_t Count(const std::vector<std::uint32_t>& v, std::uint32_t command) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), command));
}

class Session : public ::testing::Test {
 protected:
  // The engine works on the bus it is given here, so `pad` has to stay declared before `engine`:
  // members are built in declaration order. The hooks are set in the body, when `positions` and
  // `pumps` exist too.
  explicit Session(const EditionProfile& edition = SecondEdition()) : engine(pad, edition, kPad) {
    engine.SetHooks({[this](const RunProgress& p) { positions.push_back(p.barPosition()); },
                     [this] { ++pumps; }});
  }

  // Has to run before Connect. The simulated loader takes its enciphered setting from the engine's
  // edition, so the two agree whichever edition the fixture was built with.
  void Plug(std::uint8_t version = 38, std::uint32_t deviceId = 0x00235100) {
    sim::LoaderConfig config;
    config.version = version;
    config.deviceId = deviceId;
    config.enciphered = engine.edition().enciphered;
    pad.PlugLoader(config);
    // Sets the identity under which the device comes back once its firmware runs; FullUpdate
    // relies on it when it looks for the gamepad.
    pad.SetPadReturn(kPad);
  }

  // Drops OpenLoader's result on purpose of the return value: callers learn only whether the
  // connect sequence succeeded.
  bool Connect() {
    engine.OpenLoader();
    return engine.ConnectForUpdate();
  }

  bool Program() { return engine.ProgramForUpdate(); }

  // The pad follows the engine's packet numbering all along; report any slip as this test's.
  void TearDown() override {
    // Taking the violations here covers each Session test, also those that expect a failed run.
    // ADD_FAILURE does not stop the loop, so several slips are reported together.
    for (const sim::NumberingViolation& v : pad.TakeNumberingViolations())
      ADD_FAILURE() << "request " << v.request << " (command " << v.command << ") " << v.what;
  }

  // The flash as the image expects to find it (deciphered for an enciphered edition).
  std::vector<std::uint8_t> ExpectedFlash() const { return testsupport::ExpectedFlash(engine); }
  std::vector<std::uint8_t> Flash() const { return testsupport::FlashUnderImage(pad, engine); }

  static constexpr UsbIdentity kPad{0x0416, 0x7390};
  sim::SimulatedBus pad;
  UpdateEngine engine;
  std::vector<int> positions;
  int pumps = 0;
};

class FullUpdate : public Session, public ::testing::WithParamInterface<const EditionProfile*> {
 protected:
  FullUpdate() : Session(*GetParam()) {}
};

TEST_P(FullUpdate, WritesTheImageAndStartsIt) {
  Plug();
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(Program());
  // Ending the session is what sends RunAprom and closes the handle; the checks below on both
  // depend on this call.
  engine.EndSession();

  EXPECT_EQ(Flash(), ExpectedFlash());
  EXPECT_EQ(engine.reportedChecksum(), engine.edition().expectedChecksum);
  EXPECT_TRUE(pad.loader()->runRequested());
  EXPECT_EQ(RequestCommands(pad).back(), kCmdRunAprom);
  EXPECT_TRUE(engine.deviceHandle().IsClosed());
  EXPECT_EQ(engine.link().packetCounter(), 1u);
  EXPECT_EQ(pad.openConnections(), 0u);

  // The connect sequence's marks, programming's, then one step per chunk up to the cap.
  const std::size_t chunks = testsupport::ChunksOf(engine.image().size());
  // The expected positions are joined from two helpers in the order in which the run produces
  // them, connect first, and compared as a whole, so a missing, doubled or swapped step fails.
  std::vector<int> expected = testsupport::ConnectPositions();
  for (int p : testsupport::ProgramPositions(chunks)) expected.push_back(p);
  EXPECT_EQ(positions, expected);
  EXPECT_EQ(positions.back(), kProgressCap);
  EXPECT_EQ(RequestCommands(pad), testsupport::RunRequests(chunks));
  EXPECT_EQ(static_cast<std::size_t>(pumps), 1 + chunks)
      << "one pump once the image is loaded, then one per acknowledged chunk";

  // The pad comes back under its own identity a little later.
  pad.AdvanceTo(pad.Now() + 2000);
  // Two virtual seconds are enough for the simulated device to leave as a loader and return as a
  // pad. The presence checks must not leave a connection open, hence the count after them.
  EXPECT_FALSE(engine.LoaderPresent());
  EXPECT_TRUE(engine.GamepadPresent());
  EXPECT_EQ(pad.openConnections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Editions, FullUpdate, ::testing::Values(&SecondEdition(), &ThirdEdition()),
                         [](const auto& testInfo) { return std::string(testInfo.param->name); });

struct VersionCase {
  std::uint8_t version;
  bool accepted;
  bool setsApromSize;
  bool queriesChecksum;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << "version " << unsigned{c.version};
}

class LoaderVersions : public Session, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(LoaderVersions, DecideTheSequence) {
  const VersionCase& c = GetParam();
  Plug(c.version);
  // A refused version makes Connect return false, which is the expected result for those cases;
  // only a mismatch with the table stops the test.
  ASSERT_EQ(Connect(), c.accepted);
  std::vector<std::uint32_t> commands = RequestCommands(pad);
  if (!c.accepted) {
    EXPECT_EQ(commands, testsupport::ConnectRequestsThrough(kCmdGetVersion))
        << "refused before the device ID is asked for";
    EXPECT_EQ(positions, testsupport::ConnectPositionsThrough(kCmdGetVersion));
    // Ending a refused session must not start the firmware, so the commands are read afresh from
    // the trace after the call.
    engine.EndSession();
    EXPECT_EQ(Count(RequestCommands(pad), kCmdRunAprom), 0u);
    return;
  }
  EXPECT_EQ(commands, testsupport::ConnectRequests(c.version));
  EXPECT_EQ(Count(commands, kCmdSetApromSize), c.setsApromSize ? 1u : 0u);
  // Taken before Program, like `commands`, so that index i means the same request in both lists.
  const std::vector<Report> requests = Requests(pad);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i] == kCmdSetApromSize) {
      EXPECT_EQ(GetLe32(Payload(requests[i]), kOffData), kApromSize);
    }
  }
  ASSERT_TRUE(Program());
  // The trace now holds connecting and programming together, so this counts a checksum query sent
  // in either.
  EXPECT_EQ(Count(RequestCommands(pad), kCmdGetChecksum), c.queriesChecksum ? 1u : 0u);
  EXPECT_EQ(Flash(), ExpectedFlash());
}

// Of the versions tried, 38 and 35 get neither extra command, 34 gets both the APROM size and the
// checksum query, and 39 and 0 are refused. The pair 35 and 34 pins the border between the two
// sequences.
INSTANTIATE_TEST_SUITE_P(
    Versions, LoaderVersions,
    ::testing::Values(VersionCase{38, true, false, false}, VersionCase{35, true, false, false},
                      VersionCase{34, true, true, true}, VersionCase{39, false, false, false},
                      VersionCase{0, false, false, false}),
    [](const auto& testInfo) { return "Version" + std::to_string(testInfo.param.version); });

TEST_F(Session, DeviceIdZeroEndsBeforeReadConfig) {
  Plug(38, 0);
  EXPECT_FALSE(Connect());
  const auto commands = RequestCommands(pad);
  EXPECT_EQ(commands.back(), kCmdGetDeviceId);
  EXPECT_EQ(Count(commands, kCmdReadConfig), 0u);
  // No EndSession was called: the failed connect has to close the handle by itself.
  EXPECT_TRUE(engine.deviceHandle().IsClosed());
}

TEST_F(Session, SecondSyncAttemptRescuesTheFirst) {
  Plug();
  pad.AddFault(FaultKind::NoReply, sim::FaultTarget::Command(kCmdSyncPacketNumber));
  ASSERT_TRUE(Connect());
  const auto commands = RequestCommands(pad);
  // Keeps the range of four below from running past the end of a shorter list.
  ASSERT_GE(commands.size(), 4u);
  // The first sync gets no reply, two more follow, and only then is the version asked for.
  EXPECT_EQ(std::vector<std::uint32_t>(commands.begin(), commands.begin() + 4),
            (std::vector<std::uint32_t>{kCmdSyncPacketNumber, kCmdSyncPacketNumber,
                                        kCmdSyncPacketNumber, kCmdGetVersion}));
  // The virtual clock shows that the lost reply was waited for until the read timeout, not
  // skipped.
  EXPECT_GE(pad.Now(), kReadTimeoutMs);
}

TEST_F(Session, DamagedReplyIsResentAndTheChunkRepeated) {
  Plug();
  ASSERT_TRUE(Connect());
  // Chunks well past the cap.
  pad.AddFault(FaultKind::WrongEcho, sim::FaultTarget::Chunk(601));
  pad.AddFault(FaultKind::ShortReply, sim::FaultTarget::Chunk(639));
  // Each fault hits one reply, so the run has to recover twice and still finish.
  ASSERT_TRUE(Program());
  EXPECT_EQ(Flash(), ExpectedFlash());
  const auto requests = Requests(pad);
  std::size_t resends = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (GetLe32(Payload(requests[i]), kOffCommand) != kCmdResend) continue;
    ++resends;
    // The resend differs from the request it repairs only in the command and packet number,
    // and the next request carries the same chunk again.
    for (std::size_t b = 9; b < kReportSize; ++b) EXPECT_EQ(requests[i][b], requests[i - 1][b]);
    // Comparing from byte 9 leaves out the bytes that hold the command and packet number, which
    // change with each request. The neighbours i - 1 and i + 1 exist because a resend follows the
    // damaged chunk and is followed by its repetition.
    EXPECT_TRUE(std::equal(requests[i + 1].begin() + 9, requests[i + 1].end(),
                           requests[i - 1].begin() + 9));
  }
  EXPECT_EQ(resends, 2u);
  // The bar steps back from the cap and forward again with the repeated chunk.
  const auto back = std::adjacent_find(positions.begin(), positions.end(),
                                       [](int a, int b) { return b == a - 1; });
  ASSERT_NE(back, positions.end());
  EXPECT_EQ(*back, kProgressCap);
  // `back` points at the higher value of the falling pair, so the three positions from there read
  // cap, cap - 1, cap.
  EXPECT_EQ(*(back + 2), kProgressCap);
}

TEST_F(Session, TimeoutDuringAChunkEndsTheRunWithoutResend) {
  Plug();
  ASSERT_TRUE(Connect());
  pad.AddFault(FaultKind::NoReply, sim::FaultTarget::Chunk(9));
  EXPECT_FALSE(Program());
  // A missing reply is handled differently from a damaged one: it ends the run with a timeout
  // error, and no Resend goes out.
  EXPECT_EQ(engine.link().lastError(), kErrTimeout);
  EXPECT_EQ(Count(RequestCommands(pad), kCmdResend), 0u);
}

TEST_F(Session, EndlesslyDamagedChunkIsGivenUp) {
  Plug();
  ASSERT_TRUE(Connect());
  // Every reply from the third Continue on is damaged: the chunks and their resends alike.
  pad.AddFault(FaultKind::WrongEcho, pad.requestCount() + 4, 1000);
  // The fault is set for 1000 replies, so it also catches the reply to the first Resend. That ends
  // the run after one resend, far below the limit.
  EXPECT_FALSE(Program());
  EXPECT_EQ(Count(RequestCommands(pad), kCmdResend), 1u)
      << "a resend whose own reply is damaged ends the run";
}

TEST_F(Session, ChunkDamagedOverAndOverIsGivenUpAfterSixteenResends) {
  Plug();
  ASSERT_TRUE(Connect());
  // The chunk's reply is damaged each time, the resends' replies are fine.
  pad.AddFault(FaultKind::WrongEcho, sim::FaultTarget::Chunk(3), 20);
  // Twenty damaged replies are more than the limit allows, so the engine gives up before the fault
  // runs out.
  EXPECT_FALSE(Program());
  EXPECT_EQ(Count(RequestCommands(pad), kCmdResend),
            static_cast<std::size_t>(kMaxConsecutiveResends));
}

// The resend limit counts the resends of one chunk in a row: a good reply starts it afresh.
struct ResendCase {
  const char* name;
  // For example {16, 16} damages the first sixteen sendings of chunk 3 and then the first sixteen
  // of chunk 4.
  std::vector<int> damagedReplies;  // per chunk, from the third Continue on, chunk after chunk
  bool succeeds;
  // Resends over the whole run, not per chunk: {16, 16} gives 32 although neither chunk goes
  // beyond 16.
  std::size_t resends;
};

class ResendLimit : public Session, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(ResendLimit, CountsDamageOfOneChunkInARow) {
  const ResendCase& c = GetParam();
  Plug();
  ASSERT_TRUE(Connect());
  // A damaged Continue is followed by its Resend; the chunk then goes out again.
  std::uint32_t chunk = 3;
  // Runs on across chunks, so that damage alternates between a wrong echo and a short reply even
  // when each chunk is damaged just once.
  int n = 0;
  for (const int damaged : c.damagedReplies) {
    for (std::uint32_t sending = 1; sending <= static_cast<std::uint32_t>(damaged);
         ++sending, ++n) {
      // `sending` picks one transmission of the chunk, counted from 1. With {17}, sendings 1 to 17
      // are damaged; the first sixteen are each answered by a Resend and the seventeenth ends the
      // run.
      pad.AddFault(n % 2 == 0 ? FaultKind::WrongEcho : FaultKind::ShortReply,
                   sim::FaultTarget::Chunk(chunk, sending));
    }
    ++chunk;
  }
  EXPECT_EQ(Program(), c.succeeds);
  EXPECT_EQ(Count(RequestCommands(pad), kCmdResend), c.resends);
  if (c.succeeds) {
    EXPECT_EQ(Flash(), ExpectedFlash());
  }
}

// Sixteen and seventeen in a row lie on either side of the limit. The last two cases exceed
// sixteen in total, with 32 and 17 resends, and still succeed because no single chunk does.
INSTANTIATE_TEST_SUITE_P(
    Runs, ResendLimit,
    ::testing::Values(ResendCase{"SixteenInARow", {16}, true, 16},
                      ResendCase{"SeventeenInARow", {17}, false, 16},
                      ResendCase{"SixteenOnEachOfTwoChunks", {16, 16}, true, 32},
                      ResendCase{"OneOnEachOfSeventeenChunks", std::vector<int>(17, 1), true, 17}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A text that does not load ends the connect sequence: the session is closed without RunAprom
// and there is no image to send.
using testsupport::PrintTo;

struct BadText {
  const char* name;
  std::vector<std::string> lines;
};

class UnloadableImage : public ::testing::TestWithParam<BadText> {};

TEST_P(UnloadableImage, FailsTheConnect) {
  sim::SimulatedBus pad;
  pad.PlugLoader({});
  UpdateEngine engine(pad, SecondEdition(), {1, 2});
  // Replaces the edition's own text, so the load fails although the edition itself is a valid one.
  engine.SetHexLines(GetParam().lines);
  std::vector<int> positions;
  engine.SetHooks({[&](const RunProgress& p) { positions.push_back(p.barPosition()); }, {}});
  // The handle has to be open first; otherwise the closed handle checked below would prove nothing
  // about the failed connect.
  ASSERT_TRUE(engine.OpenLoader());

  EXPECT_FALSE(engine.ConnectForUpdate());
  EXPECT_FALSE(engine.lastHexResult().ok);
  EXPECT_EQ(engine.lastFailure().phase, FailurePhase::ImageLoad);
  EXPECT_EQ(engine.lastFailure().cause, FailureCause::BadImage);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 14) << "the loader was identified, then the image failed";
  EXPECT_FALSE(engine.session().connected);
  EXPECT_TRUE(engine.deviceHandle().IsClosed());
  EXPECT_EQ(engine.image().size(), 0u);
  EXPECT_EQ(Count(RequestCommands(pad), kCmdRunAprom), 0u);
  EXPECT_FALSE(pad.loader()->runRequested());
}

// In the first text the record's bytes 01 00 00 00 11 EF add up to 0x101, whose low byte should be
// 0; EE in place of EF gives 0x100. In the last text the extended address record 0008 moves the
// next data byte to 0x00080000, which is 512 KiB.
INSTANTIATE_TEST_SUITE_P(Texts, UnloadableImage,
                         ::testing::Values(BadText{"ChecksumOffByOne",
                                                   {":0100000011EF", ":00000001FF"}},
                                           BadText{"NoEndOfFile", {":0100000011EE"}},
                                           BadText{"BeyondHalfMegabyte",
                                                   {":0100000011EE", ":020000040008F2",
                                                    ":0100000022DD", ":00000001FF"}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(Session, LoaderPulledMidProgrammingFails) {
  Plug();
  ASSERT_TRUE(Connect());
  pad.AddFault(FaultKind::Unplug, sim::FaultTarget::Chunk(299));
  EXPECT_FALSE(Program());
  // The device is already gone here, and EndSession still has to release the handle and the
  // connection.
  engine.EndSession();
  EXPECT_TRUE(engine.deviceHandle().IsClosed());
  EXPECT_EQ(pad.openConnections(), 0u);
}

TEST_F(Session, EndSessionWithoutAConnectionSendsNothing) {
  Plug();
  engine.OpenLoader();
  // The handle is open but nothing has been connected, so ending the session only closes it,
  // without a RunAprom.
  engine.EndSession();
  EXPECT_TRUE(RequestCommands(pad).empty());
  EXPECT_TRUE(engine.deviceHandle().IsClosed());
  EXPECT_EQ(pad.openConnections(), 0u);
  engine.EndSession();  // again: nothing happens
  EXPECT_TRUE(engine.deviceHandle().IsClosed());
}

// Small images, and a checksum that is off by one bit, on an edition made for the test.
struct SmallImage {
  const char* name;
  std::string hex;
  // Continue packets expected after the first write. That write holds up to 48 bytes, so 48 bytes
  // need none and 49 need one.
  std::size_t continues;
};

class SmallImages : public ::testing::TestWithParam<SmallImage> {};

TEST_P(SmallImages, TravelInTheRightPackets) {
  const SmallImage& c = GetParam();
  FirmwareImage probe;
  ASSERT_TRUE(probe.Load(SplitLines(c.hex)).ok);
  // Computed from a separately loaded image, so the expected sum does not come from the engine
  // under test.
  const std::uint16_t sum = Sum16(probe.bytes());
  for (const bool offByOneBit : {false, true}) {
    // The second pass flips bit 8 of the expected checksum and leaves the data alone. The loader
    // then reports the same sum as before, and only the comparison with the edition makes
    // programming fail.
    const EditionProfile edition{
        "test", "Test", c.hex, static_cast<std::uint16_t>(offByOneBit ? sum ^ 0x0100 : sum), false};
    sim::SimulatedBus pad;
    pad.PlugLoader({});
    UpdateEngine engine(pad, edition, {1, 2});
    engine.OpenLoader();
    ASSERT_TRUE(engine.ConnectForUpdate());
    EXPECT_EQ(engine.ProgramForUpdate(), !offByOneBit);
    EXPECT_EQ(engine.reportedChecksum(), sum);
    const auto requests = Requests(pad);
    const auto commands = RequestCommands(pad);
    EXPECT_EQ(Count(commands, kCmdContinue), c.continues);
    if (c.continues == 1) {
      // A one-byte chunk: the rest of the payload still holds the first packet's bytes.
      const Report& write = requests[requests.size() - 2];
      const Report& cont = requests.back();
      // Image data starts at byte 9 of a Continue, and index 48 is the first byte that did not fit
      // into the write packet.
      EXPECT_EQ(cont[9], engine.image().bytes()[48]);
      EXPECT_TRUE(std::equal(cont.begin() + 10, cont.end(), write.begin() + 10));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SmallImages,
    ::testing::Values(
        SmallImage{"FortyEight", testsupport::HexTextOf(testsupport::RampImage(48, 0x40, 1)), 0},
        SmallImage{"FortyNine", testsupport::HexTextOf(testsupport::RampImage(49, 0x40, 1)), 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace padwright
