// The simulated pad in the page, in real time without threads: the bus runs on its virtual clock,
// and this port keeps that clock on the page's. Before anything looks at the bus, its clock is
// brought up to the page's (running what fell due: a plug, an unplug, a reply); a wait sleeps on
// a browser timer until the bus's next scheduled thing or the wait's end, whichever comes first,
// and looks again. Nothing spins and no thread is needed: between the bus's events the page is
// idle.
//
// The virtual clock never runs behind the page's and at most one frame (1 ms) ahead of it: a
// write completes at the next frame boundary, as on the bus itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/DeviceServices.h"
#include "sim/SimulatedBus.h"

namespace padwright::web {

// The page's clock and its timer, as the pacing sees them; the browser's by default.
class PageClock {
 public:
  virtual ~PageClock() = default;
  virtual std::uint32_t NowMs() = 0;
  virtual void Sleep(Milliseconds ms) = 0;
};

std::unique_ptr<PageClock> BrowserPageClock();

class PacedSimulation final : public DeviceServices {
 public:
  // `bus` runs on the virtual clock; its time 0 is now on `clock`.
  PacedSimulation(sim::SimulatedBus& bus, PageClock& clock);

  std::vector<std::string> ListHidInterfaces() override;
  std::vector<HidInterface> DescribeHidInterfaces() override;
  std::unique_ptr<HidConnection> Open(const std::string& path) override;
  OpenResult OpenInterface(const std::string& path) override;
  std::uint32_t TickCount() override;
  void Sleep(Milliseconds ms) override;
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override;

  // How long from now until the bus changes on its own (a plug, an unplug, the pad's return):
  // when a front that waits for device events has to look again. Nothing when no change is due.
  std::optional<Milliseconds> NextChangeIn();

  // Brings the bus's clock up to the page's, running what fell due.
  void CatchUp();
  // The page's time on the bus's scale.
  Milliseconds PageNow();
  // Sleeps until the page's time reaches `timeMs` on the bus's scale, at most until the bus's next
  // scheduled thing; at least a millisecond.
  void SleepTowards(Milliseconds timeMs);

 private:
  sim::SimulatedBus& bus_;
  PageClock& clock_;
  const std::uint32_t originMs_;
};

}  // namespace padwright::web
