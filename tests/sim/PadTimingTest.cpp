// The clock, scheduled actions and the timing model of the loader's endpoints.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "sim/SimulatedBus.h"

namespace padwright::sim {
namespace {

using testing::OpenKey;
using testing::ReadReport;
using testing::Request;

// Pins down when things happen on the simulated bus, mostly to the microsecond. A write ends in
// the next 1 ms frame, the loader then spends its processing time, and the reply is queued in a
// later frame that carries one report. The fixture tests drive one loader over a connection and
// compare the clock with that model, including the running minimum the bus keeps for a host that
// never idles. The clock tests use a bare bus to check scheduled actions and waits, and the
// real-time tests repeat the essentials with actual delays and a second thread.
class PadTimingTest : public ::testing::Test {
 protected:
  // The requests here are made by hand to probe the bus, not numbered as a host would.
  PadTimingTest() { pad.AllowNumberingViolations(); }

  SimulatedBus pad;
  DeviceKey loader = pad.PlugLoader();
  std::unique_ptr<HidConnection> connection = OpenKey(pad, loader);
};

TEST_F(PadTimingTest, AnExchangeTakesOneOutFrameAndTheInFramesCoveringTheProcessing) {
  Report request = Request(kCmdGetVersion, 1);
  ASSERT_EQ(connection->Write(request, 1000).status, IoStatus::Completed);
  EXPECT_EQ(pad.NowUs(), 1000u);  // the next OUT frame
  const auto reply = ReadReport(*connection, 5000);
  ASSERT_EQ(reply.result.status, IoStatus::Completed);
  EXPECT_EQ(reply.result.bytes, kReportSize);
  // Received at 1000 µs, ready 60 µs later, queued at the next IN frame.
  EXPECT_EQ(pad.NowUs(), 2000u);
  EXPECT_EQ(pad.modelMinimumUs(), 2000u);
  EXPECT_EQ(pad.TickCount(), 2u);
}

TEST_F(PadTimingTest, TheFirstProgrammingPacketWaitsForTheErase) {
  Report request = Request(kCmdWriteAprom, 3);
  PutLe32(Payload(request), kOffData, 0);
  PutLe32(Payload(request), kOffData + 4, 30000);  // 59 pages
  ASSERT_EQ(connection->Write(request, 1000).status, IoStatus::Completed);
  // The packet carries 48 image bytes behind its address and length, hence 12 words, while the
  // erase for the whole image is charged to it. 30000 bytes round up to 59 pages of 512.
  const std::uint64_t processingUs = kCommandOverheadUs + 59 * kPageEraseUs + 12 * kWordProgramUs;
  EXPECT_EQ(pad.loader()->lastProcessingUs(), processingUs);
  // Nothing before the erase is over.
  EXPECT_EQ(ReadReport(*connection, 200).result.status, IoStatus::TimedOut);
  EXPECT_EQ(pad.NowUs(), 201000u);
  ASSERT_EQ(ReadReport(*connection, 20000).result.status, IoStatus::Completed);
  // Rounds down to the frame in which processing ends, then adds one for the next IN frame. At 4
  // ms a page the erase alone takes 236 ms, well past the 201 ms at which the first read gave up.
  EXPECT_EQ(pad.NowUs(), (1000 + processingUs) / 1000 * 1000 + 1000);
}

TEST_F(PadTimingTest, BackToBackExchangesTakeExactlyTheModelMinimum) {
  // The order matters for the last two: Continue carries on the run that WriteAprom opens, and
  // 5000 bytes leave plenty to follow the first 48.
  for (std::uint32_t command : {kCmdSyncPacketNumber, kCmdGetVersion, kCmdGetDeviceId,
                                kCmdReadConfig, kCmdGetChecksum, kCmdWriteAprom, kCmdContinue}) {
    Report request = Request(command, 1);
    if (command == kCmdWriteAprom || command == kCmdGetChecksum)
      PutLe32(Payload(request), kOffData + 4, 5000);
    ASSERT_EQ(connection->Write(request, 1000).status, IoStatus::Completed);
    ASSERT_EQ(ReadReport(*connection, 20000).result.status, IoStatus::Completed);
  }
  EXPECT_EQ(pad.exchangeCount(), 7u);
  // Equality holds because each request is written as soon as the previous reply is read; an idle
  // frame would put the clock ahead.
  EXPECT_EQ(pad.NowUs(), pad.modelMinimumUs());
  // A host that pauses pays for it; the minimum does not move.
  const std::uint64_t minimum = pad.modelMinimumUs();
  pad.Sleep(10);
  Report request = Request(kCmdGetVersion, 1);
  connection->Write(request, 1000);
  ReadReport(*connection, 5000);
  EXPECT_EQ(pad.modelMinimumUs(), minimum + 2000);
  EXPECT_EQ(pad.NowUs(), minimum + 12000);
}

TEST_F(PadTimingTest, ALoaderStillBusyDelaysTheNextReply) {
  // The host gives up on the erase and asks again at once; the loader answers in order.
  Report write = Request(kCmdWriteAprom, 3);
  PutLe32(Payload(write), kOffData + 4, 4096);  // 8 pages, 32 ms
  connection->Write(write, 1000);
  // Received at 1 ms, the write keeps the loader busy until after 33 ms, so this read ends empty
  // at 6 ms.
  EXPECT_EQ(ReadReport(*connection, 5).result.status, IoStatus::TimedOut);
  Report version = Request(kCmdGetVersion, 5);
  connection->Write(version, 1000);  // received at 7 ms, behind the erase
  const auto first = ReadReport(*connection, 5000);
  const auto second = ReadReport(*connection, 5000);
  EXPECT_EQ(testing::PacketNumberOf(first.report), 4u);
  EXPECT_EQ(testing::PacketNumberOf(second.report), 6u);
  // Both are ready within the 34 ms frame, but a frame carries one report: the second takes 35.
  EXPECT_EQ(pad.NowUs(), 35000u);
}

// The clock lands on 5000 ms exactly, without running on to another frame, and a zero time-out
// polls without moving it.
TEST_F(PadTimingTest, ReadTimesOutExactlyAtItsTimeOutAndLeavesNothingPending) {
  EXPECT_EQ(ReadReport(*connection, 5000).result.status, IoStatus::TimedOut);
  EXPECT_EQ(pad.NowUs(), 5000000u);
  EXPECT_EQ(ReadReport(*connection, 0).result.status, IoStatus::TimedOut);
  EXPECT_EQ(pad.NowUs(), 5000000u);
}

TEST_F(PadTimingTest, WritesGoOutInSuccessiveFrames) {
  Report request = Request(kCmdSyncPacketNumber, 1);
  connection->Write(request, 1000);
  connection->Write(request, 1000);
  connection->Write(request, 1000);
  EXPECT_EQ(pad.NowUs(), 3000u);
  // Every reply is queued, like a kernel input queue.
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(ReadReport(*connection, 100).result.status, IoStatus::Completed);
  EXPECT_EQ(ReadReport(*connection, 0).result.status, IoStatus::TimedOut);
}

TEST_F(PadTimingTest, EveryConnectionOpenWhenAReplyArrivesGetsItsOwnCopy) {
  auto second = OpenKey(pad, loader);
  Report request = Request(kCmdGetVersion, 1);
  connection->Write(request, 1000);
  // The waiting read goes first because it moves the clock to the reply's frame; by then the other
  // handle has its own copy and a zero time-out is enough. Reading one handle takes nothing from
  // the other.
  EXPECT_EQ(ReadReport(*second, 100).result.status, IoStatus::Completed);
  EXPECT_EQ(ReadReport(*connection, 0).result.status, IoStatus::Completed);
  // A handle opened after the reply arrived sees nothing of it.
  connection->Write(request, 1000);
  pad.Sleep(5);
  auto late = OpenKey(pad, loader);
  EXPECT_EQ(ReadReport(*late, 0).result.status, IoStatus::TimedOut);
  EXPECT_EQ(ReadReport(*connection, 0).result.status, IoStatus::Completed);
}

TEST_F(PadTimingTest, TheInputQueueKeepsTheNewestReportsWhenNobodyReads) {
  // Request n goes out as 2n - 1 and is answered with 2n. Eight replies more than the queue holds
  // push out the oldest eight, so the first one left belongs to n = 9 and carries 18.
  for (std::uint32_t n = 1; n <= kInputQueueDepth + 8; ++n) {
    Report request = Request(kCmdSyncPacketNumber, 2 * n - 1);
    connection->Write(request, 1000);
  }
  pad.Sleep(5);
  const auto first = ReadReport(*connection, 0);
  ASSERT_EQ(first.result.status, IoStatus::Completed);
  EXPECT_EQ(testing::PacketNumberOf(first.report), 2u * 9);
}

// An action added from inside another still runs in the same wait at its own time: a2, scheduled
// at 100 for 200, comes before b at 300. Equal times keep the order of scheduling, b before c, and
// d stays pending because the wait ends at 1000.
TEST(PadClockTest, ActionsRunInTimeOrderDuringWaitsAndMayScheduleMore) {
  SimulatedBus pad;
  std::vector<std::pair<std::string, Milliseconds>> log;
  pad.At(300, [&] { log.emplace_back("b", pad.Now()); });
  pad.At(100, [&] {
    log.emplace_back("a", pad.Now());
    pad.At(200, [&] { log.emplace_back("a2", pad.Now()); });
  });
  pad.At(300, [&] { log.emplace_back("c", pad.Now()); });
  pad.At(2000, [&] { log.emplace_back("d", pad.Now()); });
  pad.Sleep(1000);
  EXPECT_EQ(pad.Now(), 1000u);
  const std::vector<std::pair<std::string, Milliseconds>> expected{
      {"a", 100}, {"a2", 200}, {"b", 300}, {"c", 300}};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(pad.NextActionTime(), 2000u);
}

TEST(PadClockTest, VirtualWaitsTakeNoRealTime) {
  SimulatedBus pad;
  const auto start = std::chrono::steady_clock::now();
  pad.Sleep(20000);
  pad.AdvanceTo(3600000);
  EXPECT_EQ(pad.Now(), 3600000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  pad.AdvanceTo(10);  // the clock never runs back
  EXPECT_EQ(pad.Now(), 3600000u);
}

// 0xFFFFFFF0 plus 0x20 wraps to 0x10, yet the unsigned difference is still 0x20. A host that
// measures elapsed time by subtraction relies on this, as MiniHost::Exchange does.
TEST(PadClockTest, TickCountWrapsLikeAThirtyTwoBitMillisecondCounter) {
  SimulatedBus pad;
  pad.AdvanceTo(0xFFFFFFF0u);
  const std::uint32_t before = pad.TickCount();
  pad.Sleep(0x20);
  EXPECT_EQ(static_cast<std::uint32_t>(pad.TickCount() - before), 0x20u);
  EXPECT_LT(pad.TickCount(), before);
}

TEST(PadRealTimeTest, WaitsReallyWaitAndScheduledActionsWakeAReader) {
  SimulatedBus pad(ClockMode::RealTime);
  EXPECT_EQ(pad.mode(), ClockMode::RealTime);
  const auto start = std::chrono::steady_clock::now();
  pad.Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_GE(pad.Now(), 30u);

  auto connection = OpenKey(pad, pad.PlugLoader());
  Report request = Request(kCmdGetVersion, 1);
  ASSERT_EQ(connection->Write(request, 1000).status, IoStatus::Completed);
  const auto reply = ReadReport(*connection, 2000);
  ASSERT_EQ(reply.result.status, IoStatus::Completed);
  EXPECT_EQ(testing::DataOf(reply.report)[0], 38);

  // An unplug scheduled 40 ms ahead ends a read that would otherwise wait 5 s.
  const DeviceKey key = *pad.LoaderKey();
  // Scheduled before the read because that call blocks this thread; the time is absolute, hence
  // Now() + 40.
  pad.At(pad.Now() + 40, [&pad, key] { pad.Unplug(key); });
  const auto waitStart = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadReport(*connection, 5000).result.status, IoStatus::Gone);
  EXPECT_LT(std::chrono::steady_clock::now() - waitStart, std::chrono::seconds(2));
}

TEST(PadRealTimeTest, AnotherThreadCanUnplugDuringARead) {
  SimulatedBus pad(ClockMode::RealTime);
  const DeviceKey key = pad.PlugLoader();
  auto connection = OpenKey(pad, key);
  std::thread other([&pad, key] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pad.Unplug(key);
  });
  const auto start = std::chrono::steady_clock::now();
  // EXPECT rather than ASSERT: returning early would destroy a thread that is still joinable,
  // which terminates the program.
  EXPECT_EQ(ReadReport(*connection, 5000).result.status, IoStatus::Gone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  other.join();
}

}  // namespace
}  // namespace padwright::sim
