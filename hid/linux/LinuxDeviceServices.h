// The device-services port on Linux: hidraw nodes for the reports, sysfs for the list of present
// HID interfaces with their identity and USB port, libudev for the arrival and removal events.
#pragma once

#include <cstdint>
#include <memory>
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

  // "/dev/hidrawN" of every present hidraw interface, ordered by N, from one read of sysfs.
  std::vector<std::string> ListHidInterfaces() override;

  // The same nodes with the identity of the hid device above each (HID_ID) and the name of the
  // USB device it belongs to as its port ("1-2.3"), read from sysfs without opening a node.
  std::vector<HidInterface> DescribeHidInterfaces() override;

  // Opens the node read/write, non-blocking; nullptr when it cannot be opened.
  std::unique_ptr<HidConnection> Open(const std::string& path) override;
  // The same with errno and its text when the node cannot be opened (EACCES, EBUSY, ...).
  OpenResult OpenInterface(const std::string& path) override;

  // CLOCK_MONOTONIC in milliseconds, truncated to 32 bits.
  std::uint32_t TickCount() override;

  // A relative CLOCK_MONOTONIC sleep that carries on after signals.
  void Sleep(Milliseconds ms) override;

  // A udev monitor for hidraw interfaces; nullptr when it cannot be set up.
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override;

 private:
  std::shared_ptr<udev> udev_;
};

}  // namespace padwright
