/*
 * Wraps the page's timers and wake signal in C++ calls; the two waits suspend the caller until
 * their JavaScript promise settles.
 */
#include "hid/webhid/BrowserClock.h"

#include <emscripten.h>

namespace {

// clang-format off
EM_JS(double, pw_now_ms, (), {
  return PadwrightTimers.now();
});

EM_ASYNC_JS(void, pw_sleep, (int ms), {
  await PadwrightTimers.sleep(ms);
});

EM_ASYNC_JS(int, pw_wait_for_page_event, (int ms), {
  return (await PadwrightWake.wait(ms)) ? 1 : 0;
});
// clang-format on

}  // namespace

namespace padwright {

std::uint32_t BrowserNowMs() {
  // Going through 64 bits makes the count wrap modulo 2^32: 4294967301.7 becomes 5.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(pw_now_ms()));
}

void BrowserSleep(Milliseconds ms) {
  pw_sleep(static_cast<int>(ms));
}

bool WaitForPageEvent(std::optional<Milliseconds> timeout) {
  // -1 stands for no time-out.
  return pw_wait_for_page_event(timeout ? static_cast<int>(*timeout) : -1) != 0;
}

}  // namespace padwright
