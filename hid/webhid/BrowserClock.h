// The page's clock and its one wait (browser.js), for the device port in the browser and the
// page's front. Every wait here awaits a browser timer or event under ASYNCIFY: the page keeps
// painting and taking input meanwhile, and nothing spins.
#pragma once

#include <cstdint>
#include <optional>

#include "common/Milliseconds.h"

namespace padwright {

// Milliseconds since the page started (performance.now()); wraps like GetTickCount.
std::uint32_t BrowserNowMs();

// Waits `ms` on a browser timer.
void BrowserSleep(Milliseconds ms);

// Waits until something the program listens to has happened (input, a device coming or going,
// a permission granted: whatever signals the page's wake) or `timeout` has passed; without a
// time-out as long as it takes. True: something happened (also when it came since the last
// wait).
bool WaitForPageEvent(std::optional<Milliseconds> timeout);

}  // namespace padwright
