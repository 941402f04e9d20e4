// Fault injection: each kind does what it says to the request it names and to nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "SimTestSupport.h"
#include "sim/SimulatedBus.h"
#include "tests/support/PrintByName.h"

namespace padwright::sim {
namespace {

using testing::DataOf;
using testing::EchoOf;
using testing::OpenKey;
using testing::PacketNumberOf;
using testing::ReadOutcome;
using testing::ReadReport;
using testing::Request;

// Drives a simulated bus by hand and checks what a host sees when a fault is injected. The fixture
// plugs in a loader, opens it and registers for notifications; tests then add faults, send
// requests and read replies, all on the bus's simulated clock. Requests are indexed from 0 in the
// order sent, and packet numbers go up by two, so index i carries number 2i + 1. One parameterised
// suite takes each fault kind in turn, another takes each way of addressing a request, and single
// tests cover ranges, unplugging, the trace and the kind names.
class PadFaultTest : public ::testing::Test {
 public:
  // The requests here are made by hand to probe the bus, not numbered as a host would.
  PadFaultTest() { pad.AllowNumberingViolations(); }

  // Sends GetVersion with packet number `number` and returns the write's status.
  IoStatus Send(std::uint32_t number) {
    last = Request(kCmdGetVersion, number);
    Payload(last)[20] = static_cast<std::uint8_t>(number);  // a distinct echo per request
    return connection->Write(last, 1000).status;
  }
  // One clean exchange with the next number; checks its reply.
  void ExpectCleanExchange(std::uint32_t number) {
    ASSERT_EQ(Send(number), IoStatus::Completed);
    const ReadOutcome reply = ReadReport(*connection, 5000);
    ASSERT_EQ(reply.result.status, IoStatus::Completed) << number;
    EXPECT_EQ(reply.result.bytes, kReportSize) << number;
    // A reply carries its request's number plus one: request 1 is answered by 2, which makes 3 the
    // next request's number.
    EXPECT_EQ(PacketNumberOf(reply.report), number + 1) << number;
    // The echo is the Sum16 of the request's payload, so `last` must still hold the request that
    // Send has just written.
    EXPECT_EQ(EchoOf(reply.report), Sum16(Payload(last))) << number;
  }

  // Declaration order matters: the members below are initialised from the bus, and it is destroyed
  // after them.
  SimulatedBus pad;
  DeviceKey loader = pad.PlugLoader();
  std::unique_ptr<HidConnection> connection = OpenKey(pad, loader);
  // Registered once the loader is already plugged in; the Unplug case relies on the removal being
  // the only pending event.
  std::unique_ptr<DeviceNotifications> notifications = pad.RegisterForNotifications();
  // The request as Send last wrote it, kept so that echoes and trace bytes can be compared with
  // it. Requests written directly to the connection don't update it.
  Report last{};
};

using testsupport::PrintTo;

// One fault kind, with the fault to add and the check that replaces the ordinary reply check for
// request 1.
struct FaultCase {
  const char* name;
  Fault fault;
  // Checks what the host sees for request 1 (packet number 3), sent at 2 ms.
  std::function<void(PadFaultTest&, SimulatedBus&, HidConnection&, const Report&)> check;
};

// WithParamInterface adds GetParam without a second ::testing::Test base, which PadFaultTest
// already supplies.
class PadFaultKindTest : public PadFaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PadFaultKindTest, HitsOnlyItsRequest) {
  const FaultCase& c = GetParam();
  // Added before anything is sent, so the clean exchange that follows also proves that request 0
  // is left alone.
  pad.AddFault(c.fault);
  ExpectCleanExchange(1);
  // The write completes for each kind, Unplug included; the fault shows only in what follows it.
  ASSERT_EQ(Send(3), IoStatus::Completed);
  c.check(*this, pad, *connection, last);
  // After an unplug the connection stays gone, so no clean exchange can follow.
  if (c.fault.kind == FaultKind::Unplug) return;
  // The loader handled the request all the same, and the next one is clean.
  EXPECT_EQ(pad.loader()->requestsHandled(), 2u);
  ExpectCleanExchange(5);
  // A zero timeout only polls: a surplus reply still queued would complete this read instead of
  // timing out.
  EXPECT_EQ(ReadReport(*connection, 0).result.status, IoStatus::TimedOut);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PadFaultKindTest,
    ::testing::Values(
        FaultCase{"NoReply",
                  {FaultKind::NoReply, 1},
                  [](PadFaultTest&, SimulatedBus& pad, HidConnection& c, const Report&) {
                    EXPECT_EQ(ReadReport(c, 5000).result.status, IoStatus::TimedOut);
                    // Request 1 goes out at 3000 us (request 0 at 1000, its reply at 2000), and
                    // the read then waits its full 5000 ms.
                    EXPECT_EQ(pad.NowUs(), 3000u + 5000000u);
                    // Faults leave the model's figure alone: two nominal exchanges.
                    EXPECT_EQ(pad.modelMinimumUs(), 2000u + 2000u);
                  }},
        FaultCase{"LateReply",
                  {FaultKind::LateReply, 1, 1, 7000},
                  [](PadFaultTest&, SimulatedBus& pad, HidConnection& c, const Report&) {
                    EXPECT_EQ(ReadReport(c, 5000).result.status, IoStatus::TimedOut);
                    // The first read gives up at 5,003,000 us. The reply is due 7000 ms after its
                    // nominal 4000 us, at 7,004,000 us, which is within this second read's wait.
                    const ReadOutcome late = ReadReport(c, 5000);
                    ASSERT_EQ(late.result.status, IoStatus::Completed);
                    EXPECT_EQ(PacketNumberOf(late.report), 4u);
                    EXPECT_EQ(pad.NowUs(), 4000u + 7000000u);
                  }},
        FaultCase{"ShortReply",
                  {FaultKind::ShortReply, 1},
                  [](PadFaultTest&, SimulatedBus&, HidConnection& c, const Report& request) {
                    const ReadOutcome reply = ReadReport(c, 5000);
                    ASSERT_EQ(reply.result.status, IoStatus::Completed);
                    EXPECT_EQ(reply.result.bytes, kReportSize - 1);
                    // The report is one byte short, yet the packet number and echo still arrive
                    // intact, so only the length gives the fault away.
                    EXPECT_EQ(PacketNumberOf(reply.report), 4u);
                    EXPECT_EQ(EchoOf(reply.report), Sum16(Payload(request)));
                  }},
        FaultCase{"WrongEcho",
                  {FaultKind::WrongEcho, 1},
                  [](PadFaultTest&, SimulatedBus&, HidConnection& c, const Report& request) {
                    const ReadOutcome reply = ReadReport(c, 5000);
                    ASSERT_EQ(reply.result.status, IoStatus::Completed);
                    EXPECT_EQ(reply.result.bytes, kReportSize);
                    EXPECT_EQ(PacketNumberOf(reply.report), 4u);
                    EXPECT_EQ(EchoOf(reply.report),
                              static_cast<std::uint16_t>(Sum16(Payload(request)) + 1));
                    // The version byte is still right: the fault changes the echo and leaves the
                    // data alone.
                    EXPECT_EQ(DataOf(reply.report)[0], 38);
                  }},
        FaultCase{"StaleReply",
                  {FaultKind::StaleReply, 1},
                  [](PadFaultTest&, SimulatedBus&, HidConnection& c, const Report& request) {
                    const ReadOutcome stale = ReadReport(c, 5000);
                    const ReadOutcome right = ReadReport(c, 5000);
                    ASSERT_EQ(stale.result.status, IoStatus::Completed);
                    ASSERT_EQ(right.result.status, IoStatus::Completed);
                    // Number 2 belongs to the reply to request 0; the proper reply, 4, comes
                    // straight after it.
                    EXPECT_EQ(PacketNumberOf(stale.report), 2u);
                    EXPECT_EQ(PacketNumberOf(right.report), 4u);
                    EXPECT_EQ(EchoOf(right.report), Sum16(Payload(request)));
                  }},
        FaultCase{"DuplicateReply",
                  {FaultKind::DuplicateReply, 1},
                  [](PadFaultTest&, SimulatedBus&, HidConnection& c, const Report&) {
                    const ReadOutcome first = ReadReport(c, 5000);
                    const ReadOutcome second = ReadReport(c, 5000);
                    ASSERT_EQ(first.result.status, IoStatus::Completed);
                    ASSERT_EQ(second.result.status, IoStatus::Completed);
                    EXPECT_EQ(first.report, second.report);
                    EXPECT_EQ(PacketNumberOf(first.report), 4u);
                  }},
        FaultCase{"Unplug",
                  {FaultKind::Unplug, 1},
                  [](PadFaultTest& fixture, SimulatedBus& pad, HidConnection& c, const Report&) {
                    EXPECT_FALSE(pad.LoaderKey());
                    EXPECT_EQ(ReadReport(c, 5000).result.status, IoStatus::Gone);
                    EXPECT_EQ(pad.loader()->requestsHandled(), 1u);  // it never saw request 1
                    const auto events = fixture.notifications->TakePending();
                    ASSERT_EQ(events.size(), 1u);
                    EXPECT_EQ(events[0].change, DeviceChange::Removed);
                    Report again = Request(kCmdGetVersion, 5);
                    EXPECT_EQ(c.Write(again, 1000).status, IoStatus::Gone);
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& caseInfo) { return caseInfo.param.name; });

// First index 1 and count 3 cover indices 1 to 3, which are packet numbers 3, 5 and 7. Numbers 1
// and 9, on either side, must be clean.
TEST_F(PadFaultTest, ARepeatedFaultHitsEveryRequestOfItsRange) {
  pad.AddFault(FaultKind::WrongEcho, 1, 3);
  ExpectCleanExchange(1);
  for (std::uint32_t number : {3u, 5u, 7u}) {
    ASSERT_EQ(Send(number), IoStatus::Completed);
    const ReadOutcome reply = ReadReport(*connection, 5000);
    ASSERT_EQ(reply.result.status, IoStatus::Completed);
    EXPECT_NE(EchoOf(reply.report), Sum16(Payload(last))) << number;
  }
  ExpectCleanExchange(9);
  // Clearing the faults doesn't restart the request index. If it did, number 11 would be index 0
  // and would lose its reply to the fault added next.
  pad.ClearFaults();
  pad.AddFault(FaultKind::NoReply, 0, 5);  // requests 0 to 4 are over; the next one is index 5
  ExpectCleanExchange(11);
}

TEST_F(PadFaultTest, AnUnplugDuringAReadEndsItAtThatMomentAsGone) {
  // Without a reply to take, the read is still waiting when the unplug comes.
  pad.AddFault(FaultKind::NoReply, 0);
  ASSERT_EQ(Send(1), IoStatus::Completed);
  // The time is absolute, in microseconds: the write ends at 1000, so the read has waited 2000 us
  // when the device goes, far short of its 5000 ms.
  pad.At(3000, [this] { pad.Unplug(loader); });
  EXPECT_EQ(ReadReport(*connection, 5000).result.status, IoStatus::Gone);
  EXPECT_EQ(pad.Now(), 3000u);
  EXPECT_EQ(ReadReport(*connection, 5000).result.status, IoStatus::Gone) << "and stays gone";
}

TEST_F(PadFaultTest, AnUnplugBeforeTheOutFrameEndsTheWriteAsGone) {
  // The write waits for the 1 ms frame; the device is gone by then.
  pad.At(1, [this] { pad.Unplug(loader); });
  EXPECT_EQ(Send(1), IoStatus::Gone);
  // A write cut off before its frame isn't counted as a request.
  EXPECT_EQ(pad.requestCount(), 0u);
}

TEST_F(PadFaultTest, TheTraceRecordsEveryRequestAndReplyWithItsFault) {
  pad.AddFault(FaultKind::ShortReply, 1);
  ExpectCleanExchange(1);
  ASSERT_EQ(Send(3), IoStatus::Completed);
  ReadReport(*connection, 5000);
  const auto trace = pad.trace();
  // Two exchanges give two entries each, request then reply, so entries 2 and 3 belong to request
  // 1.
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].direction, TraceDirection::Request);
  EXPECT_EQ(trace[0].timeUs, 1000u);
  EXPECT_EQ(PacketNumberOf(trace[0].bytes), 1u);
  EXPECT_EQ(trace[1].direction, TraceDirection::Reply);
  EXPECT_EQ(trace[1].timeUs, 2000u);
  EXPECT_EQ(trace[1].length, kReportSize);
  EXPECT_FALSE(trace[1].fault);
  EXPECT_EQ(trace[2].requestIndex, 1u);
  EXPECT_EQ(trace[2].bytes, last);
  EXPECT_EQ(trace[3].length, kReportSize - 1);
  EXPECT_EQ(trace[3].fault, FaultKind::ShortReply);
  pad.ClearTrace();
  EXPECT_TRUE(pad.trace().empty());
}

// The list is written out by hand, so a new kind is covered only once it is added here.
TEST(FaultKindNameTest, NamesRoundTrip) {
  for (FaultKind kind :
       {FaultKind::NoReply, FaultKind::LateReply, FaultKind::ShortReply, FaultKind::WrongEcho,
        FaultKind::StaleReply, FaultKind::DuplicateReply, FaultKind::Unplug})
    EXPECT_EQ(ParseFaultKind(FaultKindName(kind)), kind);
  EXPECT_FALSE(ParseFaultKind("gremlins"));
}

// Faults addressed by what the request is: the n-th request of a command, or an image chunk each
// time it is sent. A hand-made run: two syncs, GetVersion, WriteAprom (a 216-byte image: the first
// 48 bytes and three chunks), chunk 1, Resend, chunk 1 again, chunks 2 and 3, RunAprom.
struct TargetCase {
  const char* name;
  // Names a request by index, by the n-th use of a command, or by image chunk and sending.
  FaultTarget target;
  // The most requests the fault may hit; fewer are hit when the run has fewer that match.
  std::uint32_t count;
  std::vector<std::uint32_t> hit;  // the request indices the fault lands on
};

class PadFaultTargetTest : public PadFaultTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(PadFaultTargetTest, HitsTheRequestsItNames) {
  const TargetCase& c = GetParam();
  pad.AddFault(FaultKind::WrongEcho, c.target, c.count);
  std::uint32_t number = 1;
  // The lambda must return void, because ASSERT_EQ leaves it with a plain return. `size` matters
  // to WriteAprom; the other commands send 0.
  const auto send = [&](std::uint32_t command, std::uint32_t size = 0) {
    Report r = Request(command, number);
    number += 2;
    PutLe32(Payload(r), kOffData + 4, size);
    ASSERT_EQ(connection->Write(r, 1000).status, IoStatus::Completed);
    // Takes the reply so that none queues up; its wrong echo is of no interest here.
    ReadReport(*connection, 100);
  };
  for (std::uint32_t command : {kCmdSyncPacketNumber, kCmdSyncPacketNumber, kCmdGetVersion})
    send(command);
  // 48 + 3 * 56 = 216 bytes, so three Continue requests complete the image.
  send(kCmdWriteAprom, kFirstChunkSize + 3 * kDataSize);
  // These are indices 4 to 9. Resend, at 5, makes the Continue at 6 carry chunk 1 again, so chunks
  // 2 and 3 fall on 7 and 8.
  for (std::uint32_t command :
       {kCmdContinue, kCmdResend, kCmdContinue, kCmdContinue, kCmdContinue, kCmdRunAprom})
    send(command);

  std::vector<std::uint32_t> hit;
  // Reply entries can carry the fault as well, so only requests are counted; otherwise one hit
  // could appear twice.
  for (const TraceEntry& e : pad.trace())
    if (e.direction == TraceDirection::Request && e.fault) hit.push_back(e.requestIndex);
  EXPECT_EQ(hit, c.hit);
  // WrongEcho spoils only the reply, and the chunk sent twice counts once towards the total.
  EXPECT_EQ(pad.loader()->programmedBytes(), kFirstChunkSize + 3 * kDataSize)
      << "the run itself went as sent";
}

// Command targets count sendings while Chunk targets follow the image: the Continues are at 4, 6
// and 7, so the third one carries chunk 2. Chunk(1) with count 5 still hits only 4 and 6, and a
// plain index with count 2 takes 5 and 6 whatever their commands.
INSTANTIATE_TEST_SUITE_P(
    Targets, PadFaultTargetTest,
    ::testing::Values(
        TargetCase{"SecondSync", FaultTarget::Command(kCmdSyncPacketNumber, 2), 1, {1}},
        TargetCase{"BothSyncs", FaultTarget::Command(kCmdSyncPacketNumber), 2, {0, 1}},
        TargetCase{"TheRunAprom", FaultTarget::Command(kCmdRunAprom), 1, {9}},
        TargetCase{"ThirdContinueRequest", FaultTarget::Command(kCmdContinue, 3), 1, {7}},
        TargetCase{"ACommandNeverSent", FaultTarget::Command(kCmdGetChecksum), 1, {}},
        TargetCase{"ChunkOneFirstSending", FaultTarget::Chunk(1), 1, {4}},
        TargetCase{"ChunkOneEverySending", FaultTarget::Chunk(1), 5, {4, 6}},
        TargetCase{"ChunkOneSecondSending", FaultTarget::Chunk(1, 2), 1, {6}},
        TargetCase{"ChunkTwoAfterTheResend", FaultTarget::Chunk(2), 1, {7}},
        TargetCase{"TheLastChunk", FaultTarget::Chunk(3), 1, {8}},
        TargetCase{"AChunkPastTheImage", FaultTarget::Chunk(4), 1, {}},
        TargetCase{"ByIndex", FaultTarget{5}, 2, {5, 6}}),
    [](const ::testing::TestParamInfo<TargetCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace padwright::sim
