// The report channel against a scripted device on a manual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "isp/IspLink.h"
#include "isp/IspPacket.h"
#include "tests/support/PrintByName.h"

namespace padwright {
namespace {

// What the device does for one reply: `afterMs` after the host began waiting for it, deliver
// `bytes` of `report`; or never deliver anything; or fail the read that waits then. The host may
// wait in several reads; the time counts from the first.
struct ReadStep {
  Milliseconds afterMs = 1;
  Report report{};
  std::size_t bytes = kReportSize;
  bool never = false;    // nothing comes: the read times out
  bool aborted = false;  // the transfer fails while it waits, and the OS does not say why
  bool gone = false;     // the OS reports the device gone (unplugged)
  std::optional<std::uint32_t> since{};  // when the host began waiting for this one
};

class ScriptedServices final : public DeviceServices {
 public:
  std::uint32_t now = 1000;
  std::deque<ReadStep> reads;
  std::vector<Report> written;
  std::vector<Milliseconds> readTimeouts;
  // What the next writes do (TimedOut takes their whole time-out); completed when empty.
  std::deque<IoStatus> writes;
  std::string writeReason;  // the system's words for a write that did not complete

  class Connection final : public HidConnection {
   public:
    explicit Connection(ScriptedServices& s) : s_(s) {}
    std::optional<HidAttributes> GetAttributes() override { return HidAttributes{1, 2, 0}; }
    IoResult Write(std::span<const std::uint8_t> report, Milliseconds timeout) override {
      if (!s_.writes.empty()) {
        const IoStatus status = s_.writes.front();
        s_.writes.pop_front();
        if (status == IoStatus::TimedOut) s_.now += timeout;
        if (status != IoStatus::Completed) return {status, 0, s_.writeReason};
      }
      Report r{};
      std::copy(report.begin(), report.end(), r.begin());
      s_.written.push_back(r);
      return {IoStatus::Completed, report.size()};
    }
    IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
      s_.readTimeouts.push_back(timeout);
      if (s_.reads.empty() || s_.reads.front().never) {
        s_.now += timeout;
        return {IoStatus::TimedOut, 0};
      }
      ReadStep& head = s_.reads.front();
      if (!head.since) head.since = s_.now;
      const std::uint32_t due = *head.since + head.afterMs;
      if (due - s_.now >= timeout) {
        s_.now += timeout;
        return {IoStatus::TimedOut, 0};
      }
      s_.now = due;
      const ReadStep step = head;
      s_.reads.pop_front();
      if (step.aborted) return {IoStatus::Aborted, 0};
      if (step.gone) return {IoStatus::Gone, 0};
      std::copy_n(step.report.begin(), step.bytes, buffer.begin());
      return {IoStatus::Completed, step.bytes};
    }

   private:
    ScriptedServices& s_;
  };

  std::vector<std::string> ListHidInterfaces() override { return {"scripted"}; }
  std::unique_ptr<HidConnection> Open(const std::string&) override {
    return std::make_unique<Connection>(*this);
  }
  std::uint32_t TickCount() override { return now; }
  void Sleep(Milliseconds ms) override { now += ms; }
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override { return nullptr; }
};

// A reply to `request` with the given packet number and echo.
Report ReplyTo(const Report& request, std::uint32_t packet, int echoOffset = 0) {
  Report reply{};
  PutLe16(Payload(reply), kOffChecksumEcho,
          static_cast<std::uint16_t>(Sum16(Payload(request)) + echoOffset));
  PutLe32(Payload(reply), kOffPacketNumber, packet);
  Payload(reply)[kOffData] = 0x26;
  return reply;
}

class IspLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle.Assign(os.Open("scripted"));
    // A request numbered 1; the counter stands at 2, the number its reply must carry.
    link.BeginRequest(kCmdGetVersion);
    ASSERT_EQ(link.packetCounter(), 2u);
    ASSERT_TRUE(link.SendRequest());
  }
  ScriptedServices os;
  DeviceHandle handle;
  IspLink link{os, handle};
  // GetVersion's time-out.
  const Milliseconds timeout = ReadTimeoutFor(kCmdGetVersion);
};

TEST_F(IspLinkTest, AcceptsTheMatchingReplyAndAdvancesTheCounter) {
  os.reads.push_back({3, ReplyTo(link.request(), 2)});
  EXPECT_TRUE(link.ReceiveReply(timeout));
  EXPECT_EQ(link.lastError(), kErrNone);
  EXPECT_EQ(link.packetCounter(), 3u);
  EXPECT_EQ(link.ReplyData()[0], 0x26);
  ASSERT_EQ(os.written.size(), 1u);
  EXPECT_EQ(os.written[0][0], 0) << "report ID";
}

TEST_F(IspLinkTest, SkipsStaleRepliesUntilTheRightOne) {
  os.reads.push_back({2, ReplyTo(link.request(), 1)});
  os.reads.push_back({2, ReplyTo(link.request(), 7)});
  os.reads.push_back({2, ReplyTo(link.request(), 2)});
  EXPECT_TRUE(link.ReceiveReply(timeout));
  EXPECT_EQ(link.packetCounter(), 3u);
  EXPECT_TRUE(os.reads.empty());
}

TEST_F(IspLinkTest, StaleRepliesDoNotStretchTheTimeout) {
  for (int i = 0; i < 3; ++i) os.reads.push_back({2000, ReplyTo(link.request(), 1)});
  const std::uint32_t start = os.now;
  EXPECT_FALSE(link.ReceiveReply(timeout));
  EXPECT_EQ(link.lastError(), kErrTimeout);
  EXPECT_GT(os.now - start, kReadTimeoutMs);
  EXPECT_LE(os.now - start, kReadTimeoutMs + 1);
  EXPECT_EQ(link.packetCounter(), 2u) << "a time-out does not advance the counter";
}

struct DamageCase {
  const char* name;
  std::size_t bytes;
  int echoOffset;
  std::int32_t error;
};

class Damaged : public IspLinkTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(Damaged, ReportsTheDamageAndAdvancesTheCounter) {
  os.reads.push_back({1, ReplyTo(link.request(), 2, GetParam().echoOffset), GetParam().bytes});
  EXPECT_FALSE(link.ReceiveReply(timeout));
  EXPECT_EQ(link.lastError(), GetParam().error);
  EXPECT_EQ(link.packetCounter(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Replies, Damaged,
                         ::testing::Values(DamageCase{"ShortReport", 64, 0, kErrShortReply},
                                           DamageCase{"WrongEcho", kReportSize, 1,
                                                      kErrChecksumEcho}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct TimeoutCase {
  std::uint32_t command;
  Milliseconds timeout;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
  *os << "command 0x" << std::hex << c.command << std::dec << ", " << c.timeout << " ms";
}

class Timeouts : public IspLinkTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(Timeouts, FollowTheRequestsCommand) {
  os.reads.push_back({.never = true});
  const std::uint32_t start = os.now;
  EXPECT_FALSE(link.ReceiveReply(ReadTimeoutFor(GetParam().command)));
  EXPECT_EQ(link.lastError(), kErrTimeout);
  EXPECT_EQ(os.now - start, GetParam().timeout + 1);
  EXPECT_EQ(link.packetCounter(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Commands, Timeouts,
                         ::testing::Values(TimeoutCase{0xA6, 5000}, TimeoutCase{0xA4, 5000},
                                           TimeoutCase{0xAA, 5000}, TimeoutCase{0xA0, 20000},
                                           TimeoutCase{0xA3, 20000}, TimeoutCase{0xC3, 20000}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& param) {
                           char name[32];
                           std::snprintf(name, sizeof name, "Command%02X_%ums",
                                         static_cast<unsigned>(param.param.command),
                                         static_cast<unsigned>(param.param.timeout));
                           return std::string(name);
                         });

TEST_F(IspLinkTest, DeviceGoneDuringTheWaitRunsOutTheTimeout) {
  os.reads.push_back({.afterMs = 100, .aborted = true});
  const std::uint32_t start = os.now;
  EXPECT_FALSE(link.ReceiveReply(timeout));
  EXPECT_EQ(link.lastError(), kErrTimeout);
  EXPECT_EQ(os.now - start, kReadTimeoutMs + 1);
}

// How a wait for a reply ends, and that the window is painted all through it: once at least every
// 100 ms from the start of the wait to its end.
struct WaitCase {
  const char* name;
  ReadStep step;
  bool accepted;
  std::int32_t error;
  Milliseconds endsAfterMs;
};

class WaitEnds : public IspLinkTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitEnds, AtTheRightTimeAndPaintedThroughout) {
  std::vector<std::uint32_t> paints;
  link.SetWaitHook([&] { paints.push_back(os.now); });
  ReadStep step = GetParam().step;
  if (GetParam().accepted) step.report = ReplyTo(link.request(), 2);
  os.reads.push_back(step);
  const std::uint32_t start = os.now;

  EXPECT_EQ(link.ReceiveReply(timeout), GetParam().accepted);
  EXPECT_EQ(link.lastError(), GetParam().error);
  EXPECT_EQ(os.now - start, GetParam().endsAfterMs);
  for (const Milliseconds slice : os.readTimeouts) EXPECT_LE(slice, kWaitSliceMs);

  std::uint32_t last = start;
  for (const std::uint32_t at : paints) {
    EXPECT_LE(at - last, kWaitSliceMs) << "unpainted from " << last - start << " ms";
    last = at;
  }
  EXPECT_LE(os.now - last, kWaitSliceMs) << "unpainted at the end of the wait";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitEnds,
    ::testing::Values(
        // The OS says the pad was pulled: no reply can come, the wait ends then, as a dead link.
        WaitCase{"UnpluggedEndsAtOnce", {.afterMs = 1300, .gone = true}, false, kErrNone, 1300},
        WaitCase{"UnpluggedAtTheStart", {.afterMs = 0, .gone = true}, false, kErrNone, 0},
        // A transfer that fails for no reason the OS gives runs out the time-out.
        WaitCase{"AbortedRunsOutTheTimeout",
                 {.afterMs = 1300, .aborted = true},
                 false,
                 kErrTimeout,
                 kReadTimeoutMs + 1},
        // A merely slow reply is still taken just before the time-out.
        WaitCase{"SlowReplyIsTaken",
                 {.afterMs = kReadTimeoutMs - 1},
                 true,
                 kErrNone,
                 kReadTimeoutMs - 1},
        WaitCase{"NoReplyTimesOut", {.never = true}, false, kErrTimeout, kReadTimeoutMs + 1}),
    [](const auto& p) { return std::string(p.param.name); });

using testsupport::PrintTo;

struct WriteCase {
  const char* name;
  std::vector<IoStatus> outcomes;  // of the successive write attempts
  bool sent;
  Milliseconds endsAfterMs;
};

class Writes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writes, WaitInPaintedSlicesAndStopWhenTheDeviceIsGone) {
  ScriptedServices os;
  DeviceHandle handle;
  handle.Assign(os.Open("scripted"));
  IspLink link{os, handle};
  std::vector<std::uint32_t> paints;
  link.SetWaitHook([&] { paints.push_back(os.now); });
  os.writes.assign(GetParam().outcomes.begin(), GetParam().outcomes.end());
  link.BeginRequest(kCmdGetVersion);
  const std::uint32_t start = os.now;

  EXPECT_EQ(link.SendRequest(), GetParam().sent);
  EXPECT_EQ(os.now - start, GetParam().endsAfterMs);
  EXPECT_EQ(os.written.size(), GetParam().sent ? 1u : 0u);
  std::uint32_t last = start;
  for (const std::uint32_t at : paints) {
    EXPECT_LE(at - last, kWaitSliceMs);
    last = at;
  }
  EXPECT_LE(os.now - last, kWaitSliceMs);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Writes,
    ::testing::Values(
        WriteCase{"TakenAtOnce", {}, true, 0},
        WriteCase{"TakenAfterASlowStart",
                  {IoStatus::TimedOut, IoStatus::TimedOut, IoStatus::TimedOut},
                  true,
                  3 * kWaitSliceMs},
        WriteCase{"NeverTakenFailsAfterItsTimeout",
                  std::vector<IoStatus>(kWriteTimeoutMs / kWaitSliceMs, IoStatus::TimedOut), false,
                  kWriteTimeoutMs},
        WriteCase{
            "UnpluggedFailsAtOnce", {IoStatus::TimedOut, IoStatus::Gone}, false, kWaitSliceMs},
        WriteCase{"RefusedFailsAtOnce", {IoStatus::Failed}, false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Only the device having gone is a removal; a transfer the system refused or broke off with the
// device still there failed, and keeps the system's reason.
struct RefusalCase {
  const char* name;
  IoStatus status;
  const char* reason;
  bool transferFailed;
};

class Refusals : public IspLinkTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, TellARemovalFromAFailedTransfer) {
  os.writes.push_back(GetParam().status);
  os.writeReason = GetParam().reason;
  link.BeginRequest(kCmdGetVersion);
  EXPECT_FALSE(link.SendRequest());
  EXPECT_EQ(link.lastError(), kErrNone);
  EXPECT_EQ(link.transferFailed(), GetParam().transferFailed);
  EXPECT_EQ(link.osReason(), GetParam().reason);

  // The next exchange starts afresh.
  link.BeginRequest(kCmdGetVersion);
  EXPECT_TRUE(link.SendRequest());
  EXPECT_FALSE(link.transferFailed());
  EXPECT_EQ(link.osReason(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Refusals,
    ::testing::Values(RefusalCase{"Unplugged", IoStatus::Gone, "The device is not connected.",
                                  false},
                      RefusalCase{"DeadHandle", IoStatus::Failed, "", false},
                      RefusalCase{"StalledReport", IoStatus::Failed,
                                  "A device attached to the system is not functioning.", true},
                      RefusalCase{"BrokenOffWhileWaiting", IoStatus::Aborted, "Broken pipe", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(IspLinkTest, NoOpenDeviceFailsWithoutAnErrorCode) {
  handle.CloseAndInvalidate();
  EXPECT_FALSE(link.SendRequest());
  EXPECT_FALSE(link.ReceiveReply(timeout));
  EXPECT_EQ(link.lastError(), kErrNone);
}

}  // namespace
}  // namespace padwright
