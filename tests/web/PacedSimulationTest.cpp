// The simulated pad on the page's clock: the bus's virtual time follows the page's, a wait sleeps
// until the bus's next event or its own end and never spins, and a whole update takes the time
// the bus's timing model gives it, no more and no less. The page's clock here is the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "app/web/PacedSimulation.h"
#include "editions/EditionProfile.h"
#include "isp/UpdateRun.h"
#include "sim/SimulatedBus.h"

namespace padwright::web {
namespace {

// A page clock that moves only when the program sleeps, or the test moves it.
class TestClock final : public PageClock {
 public:
  explicit TestClock(std::uint32_t start) : now_(start) {}
  std::uint32_t NowMs() override { return now_; }
  void Sleep(Milliseconds ms) override {
    sleeps.push_back(ms);
    now_ += ms;
  }
  void Advance(Milliseconds ms) { now_ += ms; }
  Milliseconds slept() const { return std::accumulate(sleeps.begin(), sleeps.end(), 0u); }

  std::vector<Milliseconds> sleeps;

 private:
  std::uint32_t now_;
};

TEST(PacedSimulation, TheBusChangesWhenThePagesClockReachesTheChange) {
  TestClock clock(52000);  // the page has been open a while
  sim::SimulatedBus bus(sim::ClockMode::Virtual);
  PacedSimulation paced(bus, clock);
  bus.At(3000, [&bus] { bus.PlugLoader(); });
  const std::unique_ptr<DeviceNotifications> events = paced.RegisterForNotifications();

  EXPECT_EQ(paced.NextChangeIn(), 3000u);
  clock.Advance(2999);
  EXPECT_TRUE(events->TakePending().empty());
  EXPECT_TRUE(paced.DescribeHidInterfaces().empty());
  EXPECT_EQ(paced.NextChangeIn(), 1u);
  clock.Advance(1);
  const std::vector<DeviceEvent> arrived = events->TakePending();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].change, DeviceChange::Arrived);
  EXPECT_EQ(bus.Now(), 3000u);
  EXPECT_EQ(paced.NextChangeIn(), std::nullopt);
  EXPECT_TRUE(clock.sleeps.empty()) << "looking never sleeps";
}

TEST(PacedSimulation, AReadThatGetsNothingSleepsOnceForItsWholeTimeOut) {
  TestClock clock(0);
  sim::SimulatedBus bus(sim::ClockMode::Virtual);
  PacedSimulation paced(bus, clock);
  bus.PlugGamepad(GamepadIdentity());  // takes output reports and answers none
  const std::vector<HidInterface> present = paced.DescribeHidInterfaces();
  ASSERT_EQ(present.size(), 1u);
  const std::unique_ptr<HidConnection> pad = paced.Open(present[0].path);
  ASSERT_TRUE(pad);

  Report report{};
  EXPECT_EQ(pad->Write(report, 100).status, IoStatus::Completed);
  EXPECT_EQ(pad->Read(report, 500).status, IoStatus::TimedOut);
  EXPECT_EQ(clock.sleeps, std::vector<Milliseconds>{500});
  EXPECT_EQ(paced.PageNow(), 500u);
}

// The time an update takes on the bus's virtual clock alone, in milliseconds.
Milliseconds VirtualUpdateMs() {
  sim::SimulatedBus bus(sim::ClockMode::Virtual);
  sim::LoaderConfig loader;
  loader.enciphered = SecondEdition().enciphered;
  bus.PlugLoader(loader);
  UpdateRun run(bus, SecondEdition(), GamepadIdentity());
  EXPECT_EQ(run.Execute().result, RunResult::Programmed);
  return bus.Now();
}

TEST(PacedSimulation, AnUpdateTakesTheTimeItTakesOnTheVirtualClockAndNeverSpins) {
  TestClock clock(1000);
  sim::SimulatedBus bus(sim::ClockMode::Virtual);
  PacedSimulation paced(bus, clock);
  sim::LoaderConfig loader;
  loader.enciphered = SecondEdition().enciphered;
  bus.PlugLoader(loader);

  UpdateRun run(paced, SecondEdition(), GamepadIdentity());
  const RunOutcome outcome = run.Execute();
  ASSERT_EQ(outcome.result, RunResult::Programmed);

  const Milliseconds virtualMs = VirtualUpdateMs();
  ASSERT_GT(virtualMs, 2000u) << "a real pad's pace: over a thousand exchanges of 1 ms frames";
  EXPECT_GE(paced.PageNow() + 1, virtualMs) << "the pad never runs ahead of the page";
  EXPECT_LE(paced.PageNow(), virtualMs + virtualMs / 100) << "the pacing adds no wait of its own";
  EXPECT_LE(bus.Now(), paced.PageNow() + 1) << "the bus's clock stays within a frame of the page's";
  ASSERT_FALSE(clock.sleeps.empty());
  EXPECT_GE(*std::min_element(clock.sleeps.begin(), clock.sleeps.end()), 1u)
      << "every wait sleeps on the page's timer";
  EXPECT_LE(clock.sleeps.size(), 2 * bus.exchangeCount()) << "at most a sleep or two an exchange";
}

}  // namespace
}  // namespace padwright::web
