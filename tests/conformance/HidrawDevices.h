// The conformance cases' devices on the hidraw testbed, for the drivers of the adapters that see
// it (the Linux adapter's and the WebHID adapter's): the loader's replies, and a pull a while
// later.
#pragma once

#include <chrono>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "testing/HidrawTestbed.h"
#include "tests/conformance/DeviceServicesConformance.h"

namespace padwright::conformance {

// Each report written to the loader answered with one input report whose payload starts with the
// Sum16 of the request's payload, now or, after DelayNext, from a helper a while later, so that
// umockdev's worker goes on answering the program's calls meanwhile.
class HidrawReplies {
 public:
  // `helpers` outlive every reply they send (the driver's last member).
  explicit HidrawReplies(DeviceHelpers& helpers) : helpers_(helpers) {}

  // The next reply comes `delay` later than it would.
  void DelayNext(Milliseconds delay) {
    std::lock_guard lock(mutex_);
    nextDelay_ = delay;
  }

  // On umockdev's worker thread, for each report written to `device`.
  void Answer(testing::EmulatedHidraw& device, std::span<const std::uint8_t> request) {
    Report reply{};
    PutLe16(Payload(reply), kOffChecksumEcho, Sum16(request.subspan(1)));
    Milliseconds delay = 0;
    {
      std::lock_guard lock(mutex_);
      std::swap(delay, nextDelay_);
    }
    if (delay == 0) {
      device.QueueReport(reply);
      return;
    }
    helpers_.Start([&device, reply, delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      device.QueueReport(reply);
    });
  }

 private:
  DeviceHelpers& helpers_;
  std::mutex mutex_;
  Milliseconds nextDelay_ = 0;
};

// Pulls `device` out of `bed` `delay` from now, from a helper.
inline void PullAfter(DeviceHelpers& helpers, testing::HidrawTestbed& bed,
                      testing::EmulatedHidraw& device, Milliseconds delay) {
  helpers.Start([&bed, &device, delay] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    bed.Unplug(device);
  });
}

}  // namespace padwright::conformance
