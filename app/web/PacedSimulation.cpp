/*
 * Puts a simulated bus behind the device port at the page's pace. Connections and notifications
 * that the bus hands out are wrapped, so later calls on them also bring the bus up to the page's
 * time before reaching it. A read with a timeout becomes a loop of instant reads and sleeps. The
 * wrappers keep a reference to the simulation, which must outlive them.
 */
#include "app/web/PacedSimulation.h"

#include <algorithm>
#include <utility>

namespace padwright::web {

namespace {

class PacedConnection final : public HidConnection {
 public:
  PacedConnection(PacedSimulation& pacing, std::unique_ptr<HidConnection> inner)
      : pacing_(pacing), inner_(std::move(inner)) {}

  std::optional<HidAttributes> GetAttributes() override {
    pacing_.CatchUp();
    return inner_->GetAttributes();
  }

  IoResult Write(std::span<const std::uint8_t> report, Milliseconds timeout) override {
    pacing_.CatchUp();
    return inner_->Write(report, timeout);
  }

  IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
    // The deadline is fixed once, so early wakes for bus events do not lengthen the wait.
    const Milliseconds deadline = pacing_.PageNow() + timeout;
    for (;;) {
      pacing_.CatchUp();
      // Only what has arrived by the page's time: the bus does not move its clock for a read
      // that does not wait.
      const IoResult result = inner_->Read(buffer, 0);
      // The time is checked after the read, so a zero timeout still gets one look at the bus.
      // Results other than a timeout, failures included, return at once.
      if (result.status != IoStatus::TimedOut || pacing_.PageNow() >= deadline) return result;
      pacing_.SleepTowards(deadline);
    }
  }

 private:
  PacedSimulation& pacing_;
  std::unique_ptr<HidConnection> inner_;
};

class PacedNotifications final : public DeviceNotifications {
 public:
  PacedNotifications(PacedSimulation& pacing, std::unique_ptr<DeviceNotifications> inner)
      : pacing_(pacing), inner_(std::move(inner)) {}

  int PollFd() const override { return -1; }

  std::vector<DeviceEvent> TakePending() override {
    pacing_.CatchUp();
    return inner_->TakePending();
  }

 private:
  PacedSimulation& pacing_;
  std::unique_ptr<DeviceNotifications> inner_;
};

}  // namespace

PacedSimulation::PacedSimulation(sim::SimulatedBus& bus, PageClock& clock)
    : bus_(bus), clock_(clock), originMs_(clock.NowMs()) {}

Milliseconds PacedSimulation::PageNow() {
  // The subtraction is unsigned and survives the counter's wrap: with an origin of 4294967290 and
  // a clock at 5, the result is 11.
  return clock_.NowMs() - originMs_;
}

void PacedSimulation::CatchUp() {
  bus_.AdvanceTo(PageNow());
}

void PacedSimulation::SleepTowards(Milliseconds timeMs) {
  const Milliseconds now = PageNow();
  if (now >= timeMs) return;
  Milliseconds wake = timeMs;
  // At 100 with a target of 150, an action due at 120 gives a sleep of 20. An action due at 100 or
  // earlier gives 1, so the caller's loop cannot repeat without waiting.
  if (const std::optional<Milliseconds> next = bus_.NextActionTime()) {
    wake = std::min(wake, std::max(*next, now + 1));
  }
  clock_.Sleep(wake - now);
}

std::vector<std::string> PacedSimulation::ListHidInterfaces() {
  CatchUp();
  return bus_.ListHidInterfaces();
}

std::vector<HidInterface> PacedSimulation::DescribeHidInterfaces() {
  CatchUp();
  return bus_.DescribeHidInterfaces();
}

std::unique_ptr<HidConnection> PacedSimulation::Open(const std::string& path) {
  return OpenInterface(path).connection;
}

OpenResult PacedSimulation::OpenInterface(const std::string& path) {
  CatchUp();
  OpenResult opened = bus_.OpenInterface(path);
  // A failed open has no connection to wrap and goes back as the bus reported it.
  if (opened.connection) {
    opened.connection = std::make_unique<PacedConnection>(*this, std::move(opened.connection));
  }
  return opened;
}

std::uint32_t PacedSimulation::TickCount() {
  CatchUp();
  return bus_.TickCount();
}

void PacedSimulation::Sleep(Milliseconds ms) {
  clock_.Sleep(ms);
  CatchUp();
}

std::unique_ptr<DeviceNotifications> PacedSimulation::RegisterForNotifications() {
  CatchUp();
  return std::make_unique<PacedNotifications>(*this, bus_.RegisterForNotifications());
}

std::optional<Milliseconds> PacedSimulation::NextChangeIn() {
  CatchUp();
  const std::optional<Milliseconds> next = bus_.NextBusChangeTime();
  if (!next) return std::nullopt;
  const Milliseconds now = PageNow();
  // A change already due gives 1 rather than 0 or a wrapped difference.
  return *next > now ? *next - now : Milliseconds{1};
}

}  // namespace padwright::web
