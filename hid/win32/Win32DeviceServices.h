// The device-services port on Windows: SetupAPI for the list of present HID interfaces, hid.dll
// for their identity, overlapped ReadFile/WriteFile for the reports and RegisterDeviceNotification
// for arrivals and removals, which reach the main window as WM_DEVICECHANGE.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hid/DeviceServices.h"
#include "hid/win32/RemovalWatch.h"
#include "hid/win32/Win32Handles.h"

namespace padwright::win32 {

// The two manual-reset events of the report channel, one per direction. They are created once
// and live as long as the services and every connection opened through them.
struct IoEvents {
  UniqueHandle write;
  UniqueHandle read;
};

// Posted to the notification window when device events wait in its registration's TakePending:
// the removal of an open device, which the removal watch heard of on its own thread (also where
// the window itself was told nothing, or nothing it could match: a handle notice, a path it
// could not read).
inline constexpr UINT kDeviceEventsPendingMessage = WM_APP + 0x40;

// The paths of open devices the removal watch heard go, until the window takes them.
class HeardRemovals {
 public:
  void Add(std::string path);
  std::vector<std::string> Take();

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<std::string> paths_;
};

// What the services ask the system about the interfaces, apart from opening them and the
// transfers: the real calls by default (SystemHidCalls), others in tests.
struct HidSystemCalls {
  // The present HID interfaces from one snapshot: their paths, and each one's USB port when
  // `withPorts`.
  std::function<std::vector<HidInterface>(bool withPorts)> listInterfaces;
  // An interface's attributes through `file`, a handle to the interface at `path`
  // (HidD_GetAttributes); nothing when the system does not tell them.
  std::function<std::optional<HidAttributes>(HANDLE file, const std::string& path)> attributes;
};
HidSystemCalls SystemHidCalls();

class Win32DeviceServices final : public DeviceServices {
 public:
  // Creates the two I/O events; throws std::runtime_error when they cannot be had.
  // `notificationWindow` is the main window, which receives WM_DEVICECHANGE; without one there
  // are no notifications.
  explicit Win32DeviceServices(HWND notificationWindow = nullptr,
                               HidSystemCalls calls = SystemHidCalls());

  // The paths of the present HID interfaces, from one SetupAPI snapshot.
  std::vector<std::string> ListHidInterfaces() override;

  // The same interfaces, each with the location of the USB device it belongs to as its port (the
  // first location path of the nearest USB device above it, else its location information);
  // empty where no USB device is above it or the system records no location. The identity is
  // left to an open interface.
  std::vector<HidInterface> DescribeHidInterfaces() override;

  // CreateFileA with read and write access, shared read and write, open existing, overlapped.
  std::unique_ptr<HidConnection> Open(const std::string& path) override;
  // The same with GetLastError and the system's words for it when the path cannot be opened
  // (access denied, a sharing violation).
  OpenResult OpenInterface(const std::string& path) override;

  std::uint32_t TickCount() override;
  void Sleep(Milliseconds ms) override;

  // Registers the notification window for HID device-interface notifications; nullptr when no
  // window was given or the registration failed. The events themselves arrive as WM_DEVICECHANGE
  // messages (see DeviceEventFromMessage); TakePending gives the removals of open devices that
  // the removal watch heard of, announced by kDeviceEventsPendingMessage.
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override;

  // While a run is under way, the removal watch refuses every request to remove an open device.
  void SetRunUnderWay(bool underWay) override;

  // The window of the services' own watch for the removal of open devices (nullptr when it could
  // not be had): a transfer on a device ends as Gone as soon as that window hears of its removal.
  HWND removalWindow() const { return removals_->window(); }

 private:
  HidSystemCalls calls_;
  std::shared_ptr<IoEvents> events_;
  std::shared_ptr<HeardRemovals> heard_;
  std::shared_ptr<RemovalWatch> removals_;
  HWND window_ = nullptr;
};

// The system's handle of a connection these services opened; nullptr for any other.
HANDLE NativeHandleOf(HidConnection& connection);
// The registration its handle notices come through (their dbch_hdevnotify); nullptr for another
// connection, or where the system gave none.
HDEVNOTIFY HandleNotificationOf(HidConnection& connection);

// The vendor and product an interface path names ("...#vid_0416&pid_a316#..." in either case);
// nothing when it names none. The version is not in the path (0).
std::optional<HidAttributes> IdentityFromInterfacePath(std::string_view path);

// The name of the mutex a program holds while it has the interface at `path` open for the
// transfers; the same for every spelling of the path.
std::string InterfaceClaimName(std::string_view path);

// How a transfer that failed with `error` ended: Gone for the errors a device that has been
// unplugged gives, Aborted for any other.
IoStatus FailedTransferStatus(DWORD error);

// One overlapped transfer that `start` begins (ReadFile or WriteFile on `file` with the record
// it is given) and that signals `event`, waited for at most `timeout`. It never outlives the
// call: one that runs out of time is cancelled and its end awaited before this returns, so the
// buffer and the record may live on the caller's stack. A start that fails without an error
// code counts as a transfer that has completed. When `gone` (an event set once the OS has said
// the device has gone) is signalled before or during the transfer, it ends at once as Gone.
IoResult OverlappedTransfer(HANDLE file, HANDLE event, Milliseconds timeout,
                            const std::function<BOOL(OVERLAPPED*)>& start, HANDLE gone = nullptr);

// The interface class GUID of HID devices (HidD_GetHidGuid).
GUID HidInterfaceGuid();

// A WM_DEVICECHANGE message in the port's terms. Only an arrival or a completed removal carries a
// broadcast header in lParam (its device type tells a device interface from a volume or a port,
// and an interface's header its path); every other code is DeviceChange::Other and lParam is not
// read. A handle notice is DeviceChange::Other too: the main window registers for no handle, so
// one that reaches it is about another program's.
DeviceEvent DeviceEventFromMessage(WPARAM wParam, LPARAM lParam);

}  // namespace padwright::win32
