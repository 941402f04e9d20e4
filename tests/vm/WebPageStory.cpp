// The page in Chromium over WebHID on the test machine's real USB and HID stack: headless, the
// loader a USB gadget that tests/vm/stories.sh plugs in before this starts. The browser's policy
// grants the page the loader's vendor (the loader, and the pad once it is back), so no chooser
// is needed. Run inside the test machine only (tests/vm/run.sh), as root.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "app/FormWindow.h"
#include "testing/BrowserDriver.h"
#include "tests/web/PageDriver.h"

namespace padwright::web::testing {
namespace {

using padwright::testing::HidGrantPolicy;
using Clock = std::chrono::steady_clock;

// Under an emulated processor everything is slow: the margins are wide.
constexpr seconds kReadyTime{90};
constexpr seconds kUpdateTime{240};

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(WebPageOnTheKernel, UpdateSucceeds) {
  ASSERT_TRUE(HidGrantPolicy::Possible()) << "the browser's policy folder is root's";
  HidGrantPolicy policy;
  const Clock::time_point started = Clock::now();
  std::optional<Browser> browser;
  browser.emplace();
  browser->Open(PageUrl(), kReadyTime);
  ASSERT_TRUE(WaitShows(*browser, ControlId::BitBtn1, kReadyTime))
      << View(*browser).Describe() << "\n"
      << BrowserLogTail(*browser);
  std::cout << "the ready screen showed " << Seconds(Clock::now() - started)
            << " s after the browser's start" << std::endl;

  ASSERT_TRUE(Click(*browser, ControlId::BitBtn1));
  const Clock::time_point pressed = Clock::now();
  const bool success = WaitShows(*browser, ControlId::Image17, kUpdateTime);
  const PageView result = View(*browser);
  std::cout << "after " << Seconds(Clock::now() - pressed)
            << " s the page shows: " << result.Describe() << std::endl;
  ASSERT_TRUE(success) << BrowserLogTail(*browser);
  EXPECT_TRUE(result.Shows(ControlId::Image23));
  EXPECT_TRUE(result.Shows(ControlId::BitBtn2));
}

}  // namespace
}  // namespace padwright::web::testing
