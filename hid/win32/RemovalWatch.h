// The OS's word about an open device: that it has gone, and the question whether it may go.
//
// Windows tells a window with WM_DEVICECHANGE: for a device interface, with the interface's path
// (DBT_DEVICEREMOVECOMPLETE); for a handle registered with DBT_DEVTYP_HANDLE, with that handle
// (DBT_DEVICEQUERYREMOVE, DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVICEREMOVEPENDING,
// DBT_DEVICEREMOVECOMPLETE). The watch keeps a message-only window of its own on a thread of its
// own, so that the word arrives while the program's thread is blocked in a transfer:
//  - a removal sets the watched device's event; a transfer waits on that event beside its own and
//    ends at once when it is set; the listener (the services' queue for the main window) hears
//    of it too, with the device's path, so that an idle loader's removal is seen as well.
//    A handle notice is matched by its registration (dbch_hdevnotify), not by the handle it
//    names: handle values are used again once closed;
//  - a request to remove the device ("Safely remove", a driver update, disabling it) is granted
//    when no update run is under way (HoldDevices) and no transfer is under way or has just been
//    made: the device's handle is closed, so that
//    the program does not keep the device from going, and transfers on it end as Gone; it is
//    refused while transfers go on (an update under way). When the removal does not happen after
//    all, the device is opened again.
// The program's window and its handling of device changes are untouched.
#pragma once

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/win32/Win32Handles.h"

namespace padwright::win32 {

// A device opened for the transfers, as a connection and the removal watch share it. A transfer
// holds it (Use) for as long as it runs; the watch releases and reopens it only while nobody uses
// it.
class DeviceFile {
 public:
  DeviceFile(std::string path, UniqueHandle handle);
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  const std::string& path() const { return path_; }

  // The handle held for one transfer; nullptr while the device is released for its removal.
  class Use {
   public:
    explicit Use(DeviceFile& file);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    HANDLE handle() const { return handle_; }

   private:
    DeviceFile& file_;
    HANDLE handle_;
  };

  // The handle now (nullptr while released); for reading only, the file may change it.
  HANDLE current();

  // For the watch, on its thread. Closes the handle unless a transfer runs or ended less than
  // `idleMs` ago; false when the device is in use.
  bool ReleaseIfIdle(std::uint32_t idleMs);
  // Opens the path again after a release; the new handle, or nullptr when it cannot be opened.
  HANDLE Reopen();

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::string path_;
  UniqueHandle handle_;
  std::atomic<DWORD> lastUse_;
};

class RemovalWatch {
 public:
  // One watched device: its event is set once the device has gone. Ends the watch when it goes;
  // it must go before the device's handle is closed.
  class Entry {
   public:
    Entry(std::shared_ptr<RemovalWatch> watch, std::uint64_t id, HANDLE gone);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Manual-reset; signalled once the OS has said the device is gone.
    HANDLE gone() const { return gone_; }
    // The registration the device's handle notices come through (their dbch_hdevnotify);
    // nullptr where the system gave none.
    HDEVNOTIFY handleNotification() const;

   private:
    std::shared_ptr<RemovalWatch> watch_;
    std::uint64_t id_;
    HANDLE gone_;
  };

  // A device counts as in use for this long after its last transfer: an update goes on between
  // its transfers.
  static constexpr std::uint32_t kInUseMs = 1000;

  // Told, on the watch's thread, the path of a watched device once it has gone.
  using GoneListener = std::function<void(const std::string& path)>;

  // Starts the thread and its window, registered for HID device-interface notifications. When
  // either cannot be had the watch stays blind: Watch still gives entries, which are never set,
  // and transfers end as the OS's error codes say.
  explicit RemovalWatch(GoneListener listener = {});
  ~RemovalWatch();
  RemovalWatch(const RemovalWatch&) = delete;
  RemovalWatch& operator=(const RemovalWatch&) = delete;

  // Watches `file` (its path compared without regard to case, as Windows writes the same path in
  // either). Nothing when no event can be had.
  static std::unique_ptr<Entry> Watch(const std::shared_ptr<RemovalWatch>& watch,
                                      std::shared_ptr<DeviceFile> file);

  // While held, every request to remove a watched device is refused, whether or not a transfer
  // runs (an update waits between them, for a question or a menu).
  void HoldDevices(bool hold) { held_.store(hold); }

  // The window the notifications come to; nullptr when the watch is blind.
  HWND window() const { return window_; }

  // For the watch's window: a WM_DEVICECHANGE with `code` and the broadcast header `header`;
  // returns the answer to the system.
  LRESULT OnDeviceChange(WPARAM code, const DEV_BROADCAST_HDR* header);
  // For the watch's thread.
  void RunThread();

 private:
  struct Watched {
    std::uint64_t id = 0;
    std::shared_ptr<DeviceFile> file;
    HANDLE gone = nullptr;  // owned by the Entry
    // The handle registration and the handle it was made for (the notices name that one).
    HDEVNOTIFY handleNotification = nullptr;
    HANDLE registeredHandle = nullptr;
  };

  HDEVNOTIFY RegisterHandle(HANDLE file) const;
  HDEVNOTIFY HandleNotificationOf(std::uint64_t id);
  void Remove(std::uint64_t id);
  // The files whose handle notices come through `registration`, taken under the lock.
  std::vector<std::shared_ptr<DeviceFile>> FilesRegisteredAs(HDEVNOTIFY registration);
  // The request to remove a watched device, and the word that it did not go.
  LRESULT QueryRemove(HDEVNOTIFY registration);
  void RemovalFailed(HDEVNOTIFY registration);
  // Marks the watched devices `matches` picks as gone and tells the listener.
  void MarkGone(const std::function<bool(const Watched&)>& matches);

  GoneListener listener_;
  std::atomic<bool> held_{false};
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<Watched> watched_;
  std::uint64_t nextId_ = 1;
  UniqueHandle ready_;
  UniqueHandle thread_;
  HWND window_ = nullptr;            // written by the thread before `ready_` is set
  HDEVNOTIFY interfaces_ = nullptr;  // the window's device-interface registration
};

}  // namespace padwright::win32
