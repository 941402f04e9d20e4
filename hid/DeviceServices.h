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
};

// An open HID interface. Destroying the object closes the OS handle.
class HidConnection {
 public:
  virtual ~HidConnection() = default;

  virtual std::optional<HidAttributes> GetAttributes() = 0;

  // Writes one report (report ID first), blocking at most `timeout`. A write that timed out is
  // cancelled before this returns.
  virtual IoResult Write(std::span<const std::uint8_t> report, Milliseconds timeout) = 0;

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
};

// An open interface, or why there is none.
struct OpenResult {
  std::unique_ptr<HidConnection> connection;
  OpenError error;  // meaningful when connection is null
};

// Device-change events as the window sees them.
inline constexpr std::uint32_t kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
inline constexpr std::uint32_t kDevTypDeviceInterface = 5;      // DBT_DEVTYP_DEVICEINTERFACE

struct DeviceEvent {
  std::uint32_t code = 0;  // kDeviceArrival, kDeviceRemoveComplete or anything else
  std::uint32_t deviceType = kDevTypDeviceInterface;
  std::string path;  // the interface that came or went, when the adapter knows it
};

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
};

}  // namespace padwright
