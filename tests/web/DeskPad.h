// The pad on the desk for the browser's stories: its loader behind an emulated /dev/hidrawN
// (umockdev), answering as the emulated loader does, and the person who plugs it in, pulls it,
// and after the update sees it leave update mode and come back as a gamepad on the same port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "editions/EditionProfile.h"
#include "sim/EmulatedLoader.h"
#include "testing/HidrawTestbed.h"

namespace padwright::web::testing {

using padwright::testing::EmulatedHidraw;
using padwright::testing::HidrawTestbed;

struct DeskPadSetup {
  sim::LoaderConfig loader{};
  // The pad comes back as a gamepad this long after the loader was told to start it; never
  // without.
  std::optional<std::chrono::milliseconds> padReturn = std::chrono::milliseconds(1500);
  // The loader is pulled once it has answered this many requests (in the middle of writing).
  std::optional<unsigned> pullAfter{};
  // The write of this request (0-based) takes `slowWriteMs` before the device has taken it.
  std::optional<unsigned> slowWrite{};
  std::chrono::milliseconds slowWriteMs{0};
  // Every device is plugged in open to anybody (for a browser that does not run as root); with
  // `lockLoader` the loader's node stays root's, as without the udev rule.
  bool openToEveryone = false;
  bool lockLoader = false;
};

class DeskPad {
 public:
  DeskPad(HidrawTestbed& bed, DeskPadSetup setup);
  ~DeskPad();
  DeskPad(const DeskPad&) = delete;
  DeskPad& operator=(const DeskPad&) = delete;

  // Plugs the loader in (update mode).
  void PlugLoader();
  // Pulls the loader out; it does not come back.
  void PullLoader();

  // Waits until the loader was told to start the firmware, the pad is back, or the loader was
  // pulled; false when `timeout` passed first.
  bool WaitRunRequested(std::chrono::milliseconds timeout);
  bool WaitPadBack(std::chrono::milliseconds timeout);
  bool WaitPulled(std::chrono::milliseconds timeout);

  // The loader's flash as it is now, and what it was asked.
  std::vector<std::uint8_t> Flash();
  unsigned requests();
  bool runRequested();
  // Requests with this command, in the loader's order.
  unsigned RequestsOf(std::uint32_t command);

 private:
  void OnRequest(EmulatedHidraw& device, std::span<const std::uint8_t> report);
  void Person();
  void Plugged(EmulatedHidraw& device, bool locked);

  HidrawTestbed& bed_;
  const DeskPadSetup setup_;
  std::mutex mutex_;
  std::condition_variable changed_;
  sim::EmulatedLoader loader_;
  std::vector<std::uint32_t> commands_;
  EmulatedHidraw* loaderNode_ = nullptr;
  bool plugged_ = false;
  bool pullDue_ = false;
  bool pulled_ = false;
  bool padBack_ = false;
  bool stop_ = false;
  std::thread person_;
};

// The loader an edition's pad has (enciphering or not), of `version` (0: the emulator's own).
sim::LoaderConfig LoaderFor(const EditionProfile& edition, std::uint8_t version = 0);

// Whether the loader's flash holds the edition's image, as the loader must store it.
bool FlashHoldsTheImage(DeskPad& pad, const EditionProfile& edition);

}  // namespace padwright::web::testing
