// The operating-system services the updater relies on, as one small port.
//
// Everything the protocol, discovery and wizard logic needs from the OS goes through these
// interfaces: a snapshot of the present HID interfaces with what the OS tells of them without
// opening them (identity, USB port), opening one of them with the reason when that fails, its
// attributes, one-report writes and reads with a time-out, a millisecond clock, a blocking pause
// and notifications of HID interfaces arriving and leaving. Adapters: hid/linux (hidraw, sysfs
// and libudev), hid/win32 (SetupAPI + hid.dll) and sim/ (the simulated bus).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Milliseconds.h"

namespace padwright {

// One HID report as it travels: byte 0 is the report ID (always 0 here), then 64 payload bytes.
inline constexpr std::size_t kReportSize = 65;
inline constexpr std::size_t kPayloadSize = 64;
using Report = std::array<std::uint8_t, kReportSize>;

struct HidAttributes {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t versionNumber = 0;
};

enum class IoStatus {
  Completed,  // the transfer finished; `bytes` tells how many bytes moved
  TimedOut,   // nothing finished within the time-out; nothing is left pending
  Failed,     // the transfer could not be started (bad or dead handle)
  Aborted,    // the transfer was started but failed while it waited, for a reason the OS does
              // not put down to the device having gone
  Gone,       // the OS reports the device gone (unplugged): it will never answer on this handle
};

struct IoResult {
  IoStatus status = IoStatus::Failed;
  std::size_t bytes = 0;
  // Failed, Aborted or Gone: the system's words for why, where it gave any ("Broken pipe",
  // "A device attached to the system is not functioning."); empty otherwise.
  std::string osReason{};
};

// An open HID interface. Destroying the object closes the OS handle.
class HidConnection {
 public:
  virtual ~HidConnection() = default;

  virtual std::optional<HidAttributes> GetAttributes() = 0;

  // Writes one report (report ID first), blocking at most `timeout`. A write that timed out is
  // cancelled before this returns.
  virtual IoResult Write(std::span<const std::uint8_t> report, Milliseconds timeout) = 0;

  // Drops the input reports the system has queued and nobody has read yet, where the system
  // keeps such a queue (Windows' HID class does).
  virtual void FlushInput() {}

  // Reads one input report into `buffer` with the report ID in byte 0, blocking at most
  // `timeout`. A read that timed out is cancelled before this returns, so a late report stays
  // queued for the next read instead of landing in a buffer nobody looks at any more.
  virtual IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) = 0;
};

// One present HID interface as the OS describes it without opening it.
struct HidInterface {
  std::string path;  // what Open takes
  // Vendor and product as the OS records them; nullopt when only an open interface can tell.
  std::optional<HidAttributes> identity;
  // Where the USB device is plugged in ("1-2.3" on Linux, the location path on Windows, "sim-N"
  // on the simulated bus); empty when the OS does not say. A pad that restarts re-enumerates on
  // the same port, under a new path.
  std::string port;
};

// Why an interface could not be opened: the OS error number (errno, GetLastError) and its text.
struct OpenError {
  int code = 0;
  std::string text;
  // What the user can do about it on this system, where the adapter knows ("install the udev
  // rule ..."); empty otherwise.
  std::string remedy{};
};

// An open interface, or why there is none.
struct OpenResult {
  std::unique_ptr<HidConnection> connection;
  OpenError error;  // meaningful when connection is null
};

// What a device notification says happened. Every adapter reports in these terms, whatever its
// operating system calls them.
enum class DeviceChange {
  Arrived,  // a device has arrived and can be looked at
  Removed,  // a device has gone (its removal is complete)
  Other,    // anything else the system tells (a query, a configuration change): nothing to act on
};

// What kind of device an event is about. Arrivals are acted on for HID interfaces only; a removal
// is looked into whatever its kind, since the system does not always tell.
enum class DeviceClass {
  HidInterface,  // a HID device interface: the kind this program registers for
  Other,         // a volume, a port, or a kind the system does not tell
};

struct DeviceEvent {
  DeviceChange change = DeviceChange::Other;
  DeviceClass deviceClass = DeviceClass::HidInterface;
  // The interface that came or went, as the adapter's Open takes it; empty when the adapter does
  // not know it.
  std::string path;
};

// Whether two interface paths name the same interface. Paths are compared case-insensitively
// (ASCII), after dropping a leading "\\?\" or "\\.\" (one system spells the same path either
// way); an empty path names no interface.
bool SameInterfacePath(std::string_view a, std::string_view b);

// A registration for HID interface notifications; destroying it unregisters.
class DeviceNotifications {
 public:
  virtual ~DeviceNotifications() = default;

  // A file descriptor that becomes readable while events are pending, or -1 where the
  // platform delivers them otherwise (window messages, the simulator's event loop).
  virtual int PollFd() const = 0;

  // The events that are pending now, oldest first; never blocks.
  virtual std::vector<DeviceEvent> TakePending() = 0;
};

class DeviceServices {
 public:
  virtual ~DeviceServices() = default;

  // The paths of the present HID interfaces in enumeration order, from one snapshot.
  virtual std::vector<std::string> ListHidInterfaces() = 0;

  // Opens a path for shared overlapped read and write; nullptr when it cannot be opened.
  virtual std::unique_ptr<HidConnection> Open(const std::string& path) = 0;

  // The present HID interfaces in the order of ListHidInterfaces, from one snapshot, with what
  // the OS tells without opening them. An adapter that knows nothing more lists bare paths.
  virtual std::vector<HidInterface> DescribeHidInterfaces() {
    std::vector<HidInterface> interfaces;
    for (std::string& path : ListHidInterfaces()) interfaces.push_back({std::move(path), {}, {}});
    return interfaces;
  }

  // Open with the reason of a failure. An adapter that cannot tell why gives code 0.
  virtual OpenResult OpenInterface(const std::string& path) {
    OpenResult result{Open(path), {}};
    if (!result.connection) result.error.text = "cannot be opened";
    return result;
  }

  // Milliseconds from an arbitrary origin; wraps like GetTickCount.
  virtual std::uint32_t TickCount() = 0;

  // Blocks for `ms`.
  virtual void Sleep(Milliseconds ms) = 0;

  // Registers for arrival and removal notifications of HID interfaces.
  virtual std::unique_ptr<DeviceNotifications> RegisterForNotifications() = 0;

  // An update run is under way (true) or over (false). Where the system asks whether an open
  // device may go (Windows: "Safely remove", a driver update), the adapter refuses while a run is
  // under way, also while it waits between transfers, and may let an idle device go otherwise.
  virtual void SetRunUnderWay(bool underWay) { static_cast<void>(underWay); }
};

}  // namespace padwright
