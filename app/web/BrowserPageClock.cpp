// The page's clock for the paced simulation: the browser's.
#include "app/web/PacedSimulation.h"
#include "hid/webhid/BrowserClock.h"

namespace padwright::web {

namespace {

class BrowserClockAdapter final : public PageClock {
 public:
  std::uint32_t NowMs() override { return BrowserNowMs(); }
  void Sleep(Milliseconds ms) override { BrowserSleep(ms); }
};

}  // namespace

std::unique_ptr<PageClock> BrowserPageClock() {
  return std::make_unique<BrowserClockAdapter>();
}

}  // namespace padwright::web
