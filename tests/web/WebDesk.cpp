// The page in a Chromium window on $DISPLAY with the loader on the desk, for trying by hand what
// the stories cannot: the browser's own device chooser. No policy grants anything, so the page
// sees a device only once it is picked in the chooser (Connect, then Find pad after the update).
// Runs under libumockdev-preload.so.0, like the stories:
//
//   LD_PRELOAD=.../libumockdev-preload.so.0 padwright_web_desk [SECONDS]
//
// The loader is plugged in at once; after it is told to start the firmware it leaves and the pad
// comes back as a gamepad in its socket. The window stays open for SECONDS (default 300), or
// until the input ends or Ctrl-C; then the flash is compared with the image and the result printed.
// A browser driven through its DevTools pipe does not ask before a page is left, so the question
// while the pad is written shows only in a browser of one's own (index.html?demo=success).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "editions/EditionProfile.h"
#include "testing/BrowserDriver.h"
#include "tests/web/DeskPad.h"

namespace {

using namespace padwright;

volatile std::sig_atomic_t interrupted = 0;

void Interrupted(int) {
  interrupted = 1;
}

// Ctrl-C, or the terminal going, ends the desk through its owners' destructors (the browser runs
// in a process group of its own, which the terminal's signal does not reach).
void CatchInterrupts() {
  struct sigaction interrupt {};
  interrupt.sa_handler = &Interrupted;  // no SA_RESTART: a wait ends
  ::sigaction(SIGINT, &interrupt, nullptr);
  ::sigaction(SIGTERM, &interrupt, nullptr);
  ::sigaction(SIGHUP, &interrupt, nullptr);
}

// Waits until the input ends, an interrupt comes or `seconds` have passed.
void WaitForTheEnd(int seconds) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (interrupted || left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0)
      return;
    char bytes[256];
    if (::read(STDIN_FILENO, bytes, sizeof bytes) <= 0) return;
  }
}

int Desk(int seconds) {
  testing::HidrawTestbed bed;
  web::testing::DeskPadSetup setup;
  setup.loader = web::testing::LoaderFor(SecondEdition());
  web::testing::DeskPad pad(bed, setup);
  pad.PlugLoader();
  testing::BrowserOptions options;
  options.headless = false;
  testing::Browser browser(options);
  browser.Open("file://" + (std::filesystem::path(PADWRIGHT_WEB_FOLDER) / "index.html").string());
  std::printf("The page is open; the loader is plugged in. Close the input (Ctrl-D) when done.\n");
  std::fflush(stdout);
  WaitForTheEnd(seconds);

  const bool same = web::testing::FlashHoldsTheImage(pad, SecondEdition());
  std::printf("requests %u, firmware started %s, flash %s the image\n", pad.requests(),
              pad.runRequested() ? "yes" : "no", same ? "equals" : "differs from");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "padwright_web_desk shows the browser: set DISPLAY\n");
    return 2;
  }
  CatchInterrupts();
  // Whatever fails, the browser and the testbed go with their owners.
  try {
    return Desk(seconds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "padwright_web_desk: %s\n", error.what());
    return 1;
  }
}
