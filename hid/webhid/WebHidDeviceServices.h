// The device port in the browser, over WebHID (navigator.hid; its page side is webhid.js).
//
// The snapshot is the browser's list of the devices this page may use: those the person picked
// in the browser's chooser, or that a policy grants; the ones picked come first, the last picked
// at the head, so that the window's first loader is the one the person chose last. Opening goes through the browser, which
// says in its words why a device does not open. A write sends one output report (report ID 0 and
// 64 bytes) and returns once the browser says it went out: a report handed to the browser cannot
// be called back, so a write never ends in TimedOut (a retry would reach the device twice); one
// the browser does not finish within seconds has Failed. The input reports of each open
// connection wait in a queue of their own, read one at a time with a time-out. The browser's
// connect and disconnect events are the arrivals and removals; a device that goes ends every read
// and write on it at once (Gone). The clock and the pauses are the page's own (BrowserClock.h).
//
// Every wait awaits the browser's promise under ASYNCIFY, so the page keeps painting and taking
// input while a transfer waits, and nothing spins.
//
// A path names one device for as long as the page runs: "webhid:VVVV:PPPP/N", its identity and
// the page's number for it. WebHID tells no USB port, so HidInterface::port stays empty and a
// judgement counts the pad wherever it comes back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hid/DeviceServices.h"

namespace padwright {

class WebHidDeviceServices final : public DeviceServices {
 public:
  // Starts listening to the browser's connect and disconnect events.
  WebHidDeviceServices();

  std::vector<std::string> ListHidInterfaces() override;
  std::vector<HidInterface> DescribeHidInterfaces() override;
  std::unique_ptr<HidConnection> Open(const std::string& path) override;
  OpenResult OpenInterface(const std::string& path) override;
  std::uint32_t TickCount() override;
  void Sleep(Milliseconds ms) override;
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override;
};

// Whether this browser offers WebHID at all (Chromium-based browsers on the desktop do; Firefox
// and Safari do not).
bool WebHidAvailable();

// The path of the page's device `number` with this identity, and back.
std::string WebHidPath(unsigned number, std::uint16_t vendorId, std::uint16_t productId);
std::optional<unsigned> WebHidDeviceNumber(std::string_view path);

}  // namespace padwright
