// The device-services port on Linux: hidraw nodes for the reports, libudev for the list of
// present HID interfaces, their identity and the arrival and removal events.
//
// Threads: one object may serve several threads at once (a station updates several pads, each
// from its own thread). A hidraw connection is one thread's; everything that touches the libudev
// context (the list, notifications, a connection's identity from udev) holds the context's one
// mutex, because libudev objects derived from one context must not be used concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hid/DeviceServices.h"

struct udev;

namespace padwright {

class LinuxDeviceServices final : public DeviceServices {
 public:
  // Throws std::runtime_error when no libudev context can be had at all; every later failure is
  // reported through the port's results.
  LinuxDeviceServices();
  ~LinuxDeviceServices() override;
  LinuxDeviceServices(const LinuxDeviceServices&) = delete;
  LinuxDeviceServices& operator=(const LinuxDeviceServices&) = delete;

  // "/dev/hidrawN" of every present hidraw interface, ordered by N, from one udev enumeration.
  std::vector<std::string> ListHidInterfaces() override;

  // Opens the node read/write, non-blocking; nullptr when it cannot be opened.
  std::unique_ptr<HidConnection> Open(const std::string& path) override;

  // CLOCK_MONOTONIC in milliseconds, truncated to 32 bits.
  std::uint32_t TickCount() override;

  // A relative CLOCK_MONOTONIC sleep that carries on after signals.
  void Sleep(Milliseconds ms) override;

  // A udev monitor for hidraw interfaces; nullptr when it cannot be set up.
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override;

 private:
  std::shared_ptr<udev> udev_;
  std::shared_ptr<std::mutex> udevMutex_;  // held while the context or an object from it is used
};

// Vendor and product from a hid device's HID_ID property, "bus:vvvvvvvv:pppppppp" in hex;
// nullopt unless the text has exactly that shape and both IDs fit in 16 bits.
std::optional<HidAttributes> ParseHidId(std::string_view hidId);

}  // namespace padwright
