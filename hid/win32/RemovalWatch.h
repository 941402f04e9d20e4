// The OS's word that an open device has gone. Windows tells it to a window as WM_DEVICECHANGE
// (DBT_DEVICEREMOVECOMPLETE): for a device interface, with the interface's path; for a handle
// registered with DBT_DEVTYP_HANDLE, with that handle. The watch keeps a message-only window of
// its own on a thread of its own, so that the notice arrives while the program's thread is
// blocked in a transfer, and it sets the watched device's event: a transfer waits on that event
// beside its own and ends at once when it is set. The program's window and its handling of
// device changes are untouched.
#pragma once

#include <windows.h>

#include <dbt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hid/win32/Win32Handles.h"

namespace padwright::win32 {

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

   private:
    std::shared_ptr<RemovalWatch> watch_;
    std::uint64_t id_;
    HANDLE gone_;
  };

  // Starts the thread and its window, registered for HID device-interface notifications. When
  // either cannot be had the watch stays blind: Watch still gives entries, which are never set,
  // and transfers end as the OS's error codes say.
  RemovalWatch();
  ~RemovalWatch();
  RemovalWatch(const RemovalWatch&) = delete;
  RemovalWatch& operator=(const RemovalWatch&) = delete;

  // Watches the device opened from `path` as `file` (compared without regard to case, as Windows
  // writes the same path in either). Nothing when no event can be had.
  static std::unique_ptr<Entry> Watch(const std::shared_ptr<RemovalWatch>& watch,
                                      const std::string& path, HANDLE file);

  // The window the notifications come to; nullptr when the watch is blind.
  HWND window() const { return window_; }

  // For the watch's window: a WM_DEVICECHANGE with `code` and the broadcast header `header`.
  void OnDeviceChange(WPARAM code, const DEV_BROADCAST_HDR* header);
  // For the watch's thread.
  void RunThread();

 private:
  struct Watched {
    std::uint64_t id = 0;
    std::string path;
    HANDLE file = nullptr;
    HANDLE gone = nullptr;  // owned by the Entry
    HDEVNOTIFY handleNotification = nullptr;
  };

  void Remove(std::uint64_t id);

  SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<Watched> watched_;
  std::uint64_t nextId_ = 1;
  UniqueHandle ready_;
  UniqueHandle thread_;
  HWND window_ = nullptr;            // written by the thread before `ready_` is set
  HDEVNOTIFY interfaces_ = nullptr;  // the window's device-interface registration
};

}  // namespace padwright::win32
