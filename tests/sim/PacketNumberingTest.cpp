// The loader's view of the packet numbering: which number each request must carry, given what
// the host took off the bus before it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "sim/PacketNumbering.h"
#include "sim/SimulatedBus.h"
#include "tests/support/PrintByName.h"

namespace padwright::sim {
namespace {

using testing::OpenKey;
using testing::Request;

// One step: a request with a number (a SyncPacketNumber announces `announced`, by default its own
// number), or the host taking a reply with a number, or a short report.
struct Step {
  enum Kind { Send, Take, TakeShort } kind;
  std::uint32_t command = 0;
  std::uint32_t number = 0;
  std::optional<std::uint32_t> announced = std::nullopt;
};

Step Send(std::uint32_t command, std::uint32_t number,
          std::optional<std::uint32_t> announced = std::nullopt) {
  return {Step::Send, command, number, announced};
}
Step Take(std::uint32_t number) {
  return {Step::Take, 0, number};
}
Step TakeShort() {
  return {Step::TakeShort, 0, 0};
}

using testsupport::PrintTo;

struct NumberingCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::uint32_t> violations;  // indices of the requests that break the rules
};

class Numbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(Numbering, FollowsTheHostsCounter) {
  PacketNumbering numbering;
  std::vector<std::uint32_t> violations;
  std::uint32_t index = 0;
  for (const Step& step : GetParam().steps) {
    Report report{};
    if (step.kind == Step::Send) {
      report = Request(step.command, step.number);
      if (step.command == kCmdSyncPacketNumber) {
        PutLe32(Payload(report), kOffData, step.announced.value_or(step.number));
      }
      if (const auto violation = numbering.OnRequest(index, report)) {
        EXPECT_EQ(violation->request, index);
        EXPECT_EQ(violation->carried, step.number);
        EXPECT_FALSE(violation->what.empty());
        violations.push_back(index);
      }
      ++index;
    } else {
      PutLe32(Payload(report), kOffPacketNumber, step.number);
      numbering.OnReplyTaken(report, step.kind == Step::TakeShort ? kReportSize - 1 : kReportSize);
    }
  }
  EXPECT_EQ(violations, GetParam().violations);
}

constexpr std::uint32_t kSync = kCmdSyncPacketNumber;
constexpr std::uint32_t kVersion = kCmdGetVersion;
constexpr std::uint32_t kData = kCmdContinue;

INSTANTIATE_TEST_SUITE_P(
    Rules, Numbering,
    ::testing::Values(
        NumberingCase{"ErrorFreeRunTakesOddNumbers",
                      {Send(kSync, 1), Take(2), Send(kSync, 3), Take(4), Send(kVersion, 5), Take(6),
                       Send(kData, 7)},
                      {}},
        NumberingCase{"RequestReusingANumber", {Send(kSync, 1), Take(2), Send(kVersion, 1)}, {1}},
        // A short reply and a reply with the right number (whatever its echo) advance the counter.
        NumberingCase{
            "ShortReplyAdvances",
            {Send(kData, 9), TakeShort(), Send(kCmdResend, 11), Take(12), Send(kData, 13)},
            {}},
        NumberingCase{
            "ShortReplyNotCounted", {Send(kData, 9), TakeShort(), Send(kCmdResend, 10)}, {1}},
        // Replies with other numbers are passed over; a reply that does not come advances nothing.
        NumberingCase{"StaleAndDuplicateRepliesPassedOver",
                      {Send(kData, 9), Take(8), Take(10), Take(10), Send(kData, 11)},
                      {}},
        NumberingCase{
            "StaleReplyCounted", {Send(kData, 9), Take(8), Take(10), Send(kData, 12)}, {1}},
        NumberingCase{"NoReplyAdvancesNothing",
                      {Send(kSync, 1), Send(kSync, 2), Take(3), Send(kSync, 4)},
                      {}},
        NumberingCase{"TimeOutCounted", {Send(kSync, 1), Send(kSync, 3)}, {1}},
        // Only SyncPacketNumber starts afresh, only at 1, and it announces its own number.
        NumberingCase{"SyncStartsAfreshAtOne",
                      {Send(kSync, 1), Take(2), Send(kVersion, 3), Take(4), Send(kSync, 1), Take(2),
                       Send(kCmdWriteAprom, 3)},
                      {}},
        NumberingCase{"OtherCommandCannotStartAfresh",
                      {Send(kSync, 1), Take(2), Send(kVersion, 3), Take(4), Send(kVersion, 1)},
                      {2}},
        NumberingCase{"SyncStartsAfreshOnlyAtOne",
                      {Send(kSync, 1), Take(2), Send(kVersion, 3), Take(4), Send(kSync, 2)},
                      {2}},
        NumberingCase{"SyncAnnouncingAnotherNumber", {Send(kSync, 1, 2)}, {0}},
        // The first request a loader sees fixes the numbering, and one slip is reported once.
        NumberingCase{"FirstRequestFixesTheNumbering",
                      {Send(kData, 537), Take(538), Send(kData, 539), Take(540), Send(kData, 44),
                       Take(45), Send(kData, 46)},
                      {2}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// On the bus: every loader follows its own host counter through the reports taken off the bus,
// and a pad keeps the breaches until someone takes them over.
TEST(PadNumbering, RecordsBreachesPerLoaderUntilTakenOver) {
  SimulatedBus pad;
  pad.SetPadReturn({1, 2}, std::nullopt);
  const DeviceKey first = pad.PlugLoader();
  const DeviceKey second = pad.PlugLoader();
  auto a = OpenKey(pad, first);
  auto b = OpenKey(pad, second);
  Report reply{};
  Report sync = Request(kCmdSyncPacketNumber, 1);
  PutLe32(Payload(sync), kOffData, 1);
  ASSERT_EQ(a->Write(sync, 1000).status, IoStatus::Completed);
  ASSERT_EQ(a->Read(reply, 100).status, IoStatus::Completed);
  // The second loader has its own numbering: its first request may carry any number.
  ASSERT_EQ(b->Write(Request(kCmdGetVersion, 7), 1000).status, IoStatus::Completed);
  EXPECT_TRUE(pad.numberingViolations().empty());

  // The first loader's reply was taken, so 3 is due; 2 is not.
  ASSERT_EQ(a->Write(Request(kCmdGetVersion, 2), 1000).status, IoStatus::Completed);
  const std::vector<NumberingViolation> violations = pad.TakeNumberingViolations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0].request, 2u);
  EXPECT_EQ(violations[0].command, kCmdGetVersion);
  EXPECT_EQ(violations[0].carried, 2u);
  EXPECT_EQ(violations[0].expected, 3u);
  EXPECT_TRUE(pad.numberingViolations().empty());
}

TEST(PadNumberingDeathTest, UnansweredBreachEndsTheProcess) {
  EXPECT_DEATH(
      {
        SimulatedBus pad;
        auto connection = OpenKey(pad, pad.PlugLoader());
        (void)connection->Write(Request(kCmdGetVersion, 1), 1000);
        (void)connection->Write(Request(kCmdGetVersion, 1), 1000);
      },
      "broke the packet numbering");
  SimulatedBus pad;
  pad.AllowNumberingViolations();
  auto connection = OpenKey(pad, pad.PlugLoader());
  (void)connection->Write(Request(kCmdGetVersion, 1), 1000);
  (void)connection->Write(Request(kCmdGetVersion, 1), 1000);
  EXPECT_EQ(pad.numberingViolations().size(), 1u);
}

}  // namespace
}  // namespace padwright::sim
