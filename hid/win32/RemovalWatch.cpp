/*
 * Runs a message-only window on its own thread and turns the device notices it gets into set
 * events, listener calls, and closed or reopened handles. The window procedure passes each notice
 * to OnDeviceChange, which sends it on to QueryRemove, RemovalFailed or MarkGone. Two kinds of
 * lock are in play: a DeviceFile's lock guards its handle, the watch's lock guards the list of
 * watched devices, and the two are not held together. The constructor waits until the thread has
 * set up its window, so other threads can read window_ afterwards without a lock.
 */
#include "hid/win32/RemovalWatch.h"

#include "hid/win32/DeviceNotice.h"

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

// hid.dll's header has no C++ linkage guard of its own.
extern "C" {
#include <hidsdi.h>
}

namespace padwright::win32 {
namespace {

constexpr const char* kWatchClassName = "PadwrightRemovalWatch";
// Posted to the watch's window to end its thread.
constexpr UINT kStopMessage = WM_APP + 1;

// SRW locks are not recursive: taking one again on the thread that holds it deadlocks, so keep
// these scopes small.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { ::AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ::ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

class SharedLock {
 public:
  explicit SharedLock(SRWLOCK& lock) : lock_(lock) { ::AcquireSRWLockShared(&lock_); }
  ~SharedLock() { ::ReleaseSRWLockShared(&lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SRWLOCK& lock_;
};

LRESULT CALLBACK WatchWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until RunThread has stored the pointer; messages sent while the window is being created
  // fall through to DefWindowProcA.
  auto* watch = reinterpret_cast<RemovalWatch*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (message == WM_DEVICECHANGE && watch != nullptr) {
    // Nothing unwinds through the system's frames: a notice the watch cannot take in (no memory
    // for a path) is answered as if it were about another device.
    try {
      return watch->OnDeviceChange(wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
    } catch (...) {
      return TRUE;
    }
  }
  if (message == kStopMessage) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

DWORD WINAPI WatchThreadMain(LPVOID parameter) {
  static_cast<RemovalWatch*>(parameter)->RunThread();
  return 0;
}

}  // namespace

// The last use is set 0x10000000 ms (about three days) back, so a file that has had no transfer
// yet counts as idle and can be released at once.
DeviceFile::DeviceFile(std::string path, UniqueHandle handle)
    : path_(std::move(path)), handle_(std::move(handle)), lastUse_(::GetTickCount() - 0x10000000) {}

// The shared lock is kept until the destructor, so the handle cannot be closed during a transfer,
// while several transfers may still run side by side.
DeviceFile::Use::Use(DeviceFile& file) : file_(file) {
  ::AcquireSRWLockShared(&file_.lock_);
  handle_ = file_.handle_.valid() ? file_.handle_.get() : nullptr;
}

DeviceFile::Use::~Use() {
  // Stamped before the lock is let go, so that ReleaseIfIdle, once it gets the lock, sees this
  // transfer's end.
  file_.lastUse_ = ::GetTickCount();
  ::ReleaseSRWLockShared(&file_.lock_);
}

HANDLE DeviceFile::current() {
  const SharedLock lock(lock_);
  return handle_.valid() ? handle_.get() : nullptr;
}

// Only tries the lock, so the watch's thread does not wait for a transfer to finish.
bool DeviceFile::ReleaseIfIdle(std::uint32_t idleMs) {
  // A transfer under way holds the lock: the device is in use.
  if (!::TryAcquireSRWLockExclusive(&lock_)) return false;
  // Unsigned subtraction stays right when the tick count wraps: last use 0xFFFFFF00 and now
  // 0x00000100 give 512 ms, still in use for an idleMs of 1000.
  const bool idle = ::GetTickCount() - lastUse_ >= idleMs;
  if (idle) handle_.Reset();
  ::ReleaseSRWLockExclusive(&lock_);
  return idle;
}

// A handle that is still open is returned unchanged, so calling this for a file that was not
// released does no harm.
HANDLE DeviceFile::Reopen() {
  ExclusiveLock lock(lock_);
  if (!handle_.valid()) {
    handle_ = UniqueHandle(::CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  return handle_.valid() ? handle_.get() : nullptr;
}

RemovalWatch::Entry::Entry(std::shared_ptr<RemovalWatch> watch, std::uint64_t id, HANDLE gone)
    : watch_(std::move(watch)), id_(id), gone_(gone) {}

HDEVNOTIFY RemovalWatch::Entry::handleNotification() const {
  return watch_->HandleNotificationOf(id_);
}

// The order matters: MarkGone sets the event under the shared lock and Remove needs the exclusive
// one, so once Remove returns nobody on the watch's side can touch the event being closed.
RemovalWatch::Entry::~Entry() {
  watch_->Remove(id_);
  ::CloseHandle(gone_);
}

// The thread starts in the body, when all members are initialised, because RunThread uses them at
// once.
RemovalWatch::RemovalWatch(GoneListener listener)
    : listener_(std::move(listener)), ready_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  if (!ready_) return;
  thread_ = UniqueHandle(::CreateThread(nullptr, 0, WatchThreadMain, this, 0, nullptr));
  // The thread has its window (or has given up on it) before anything is watched.
  if (thread_) ::WaitForSingleObject(ready_.get(), INFINITE);
}

// The window has to be destroyed by the thread that made it, so that thread is asked to stop and
// then waited for. Without a window it has already ended by itself. This must not run on the
// watch's own thread, which would wait for itself.
RemovalWatch::~RemovalWatch() {
  if (!thread_) return;
  if (window_ != nullptr) ::PostMessageA(window_, kStopMessage, 0, 0);
  ::WaitForSingleObject(thread_.get(), INFINITE);
}

void RemovalWatch::RunThread() {
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WatchWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWatchClassName;
  // A second watch in the same process finds the class already registered and uses it.
  if (::RegisterClassExA(&windowClass) || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
    window_ = ::CreateWindowExA(0, kWatchClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance, nullptr);
  }
  if (window_ != nullptr) {
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    ::HidD_GetHidGuid(&filter.dbcc_classguid);
    interfaces_ = ::RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  ::SetEvent(ready_.get());
  if (window_ == nullptr) return;

  // The loop ends on WM_QUIT (0) as well as on an error (-1).
  MSG message{};
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) ::DispatchMessageA(&message);

  if (interfaces_ != nullptr) ::UnregisterDeviceNotification(interfaces_);
  ::DestroyWindow(window_);
}

// With no window or no open handle there is no registration; the entry can then still be marked by
// the interface notice, which is matched by path.
HDEVNOTIFY RemovalWatch::RegisterHandle(HANDLE file) const {
  if (window_ == nullptr || file == nullptr) return nullptr;
  // The handle's own notices, where the OS gives them for it.
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof(filter);
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = file;
  return ::RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

std::unique_ptr<RemovalWatch::Entry> RemovalWatch::Watch(const std::shared_ptr<RemovalWatch>& watch,
                                                         std::shared_ptr<DeviceFile> file) {
  HANDLE gone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (gone == nullptr) return nullptr;
  // Read once and used for both the registration and registeredHandle, so that the two agree; it
  // must come before `file` is moved from.
  const HANDLE handle = file->current();
  Watched watched{0, std::move(file), gone, watch->RegisterHandle(handle), handle};
  std::uint64_t id = 0;
  {
    const ExclusiveLock lock(watch->lock_);
    id = watch->nextId_++;
    watched.id = id;
    watch->watched_.push_back(std::move(watched));
  }
  return std::make_unique<Entry>(watch, id, gone);
}

HDEVNOTIFY RemovalWatch::HandleNotificationOf(std::uint64_t id) {
  const SharedLock lock(lock_);
  for (const Watched& w : watched_)
    if (w.id == id) return w.handleNotification;
  return nullptr;
}

// Looks the entry up by id, since erasing shifts positions in the vector. The registration is
// taken out under the lock and ended after it.
void RemovalWatch::Remove(std::uint64_t id) {
  HDEVNOTIFY notification = nullptr;
  {
    const ExclusiveLock lock(lock_);
    auto it = std::find_if(watched_.begin(), watched_.end(),
                           [id](const Watched& w) { return w.id == id; });
    if (it == watched_.end()) return;
    notification = it->handleNotification;
    watched_.erase(it);
  }
  if (notification != nullptr) ::UnregisterDeviceNotification(notification);
}

LRESULT RemovalWatch::OnDeviceChange(WPARAM code, const DEV_BROADCAST_HDR* header) {
  if (header == nullptr) return TRUE;
  const bool handleNotice =
      header->dbch_devicetype == DBT_DEVTYP_HANDLE &&
      header->dbch_size >= offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify) + sizeof(HDEVNOTIFY);
  const HDEVNOTIFY registration =
      handleNotice ? reinterpret_cast<const DEV_BROADCAST_HANDLE*>(header)->dbch_hdevnotify
                   : nullptr;
  // Entries whose registration failed hold nullptr too, so going on would match all of them and
  // mark them as gone.
  if (handleNotice && registration == nullptr) return TRUE;  // names no registration of ours
  if (handleNotice && code == DBT_DEVICEQUERYREMOVE) return QueryRemove(registration);
  if (handleNotice && code == DBT_DEVICEQUERYREMOVEFAILED) {
    RemovalFailed(registration);
    return TRUE;
  }
  // A pending removal counts as gone just like a completed one; arrivals and other codes are only
  // acknowledged.
  if (code != DBT_DEVICEREMOVECOMPLETE && code != DBT_DEVICEREMOVEPENDING) return TRUE;
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
    const std::string path = NoticeInterfacePath(*header);
    if (path.empty()) return TRUE;
    MarkGone([&path](const Watched& w) {
      return ::lstrcmpiA(w.file->path().c_str(), path.c_str()) == 0;
    });
  } else if (handleNotice) {
    MarkGone([registration](const Watched& w) { return w.handleNotification == registration; });
  }
  return TRUE;
}

// Events are set under the lock, which keeps them open, but paths are copied and the listener is
// called after it is released. A listener that drops an Entry would otherwise deadlock in Remove.
void RemovalWatch::MarkGone(const std::function<bool(const Watched&)>& matches) {
  std::vector<std::string> gone;
  {
    const SharedLock lock(lock_);
    for (const Watched& w : watched_) {
      if (!matches(w)) continue;
      // Told once: a device's interface and handle notices both come.
      if (::WaitForSingleObject(w.gone, 0) != WAIT_OBJECT_0) gone.push_back(w.file->path());
      ::SetEvent(w.gone);
    }
  }
  if (listener_) {
    for (const std::string& path : gone) listener_(path);
  }
}

// Returns shared pointers, so the files outlive their entries and can be locked, closed or
// reopened without holding the watch's lock.
std::vector<std::shared_ptr<DeviceFile>> RemovalWatch::FilesRegisteredAs(HDEVNOTIFY registration) {
  std::vector<std::shared_ptr<DeviceFile>> files;
  const SharedLock lock(lock_);
  for (const Watched& w : watched_)
    if (w.handleNotification == registration) files.push_back(w.file);
  return files;
}

// Denied while devices are held or a transfer is recent: one that ended 400 ms ago refuses the
// request, one that ended 1500 ms ago lets the handle be closed. A registration that matches no
// file is granted.
LRESULT RemovalWatch::QueryRemove(HDEVNOTIFY registration) {
  const std::vector<std::shared_ptr<DeviceFile>> files = FilesRegisteredAs(registration);
  if (!files.empty() && held_.load()) return BROADCAST_QUERY_DENY;
  for (const std::shared_ptr<DeviceFile>& file : files) {
    // In use: the removal would break the update under way.
    if (!file->ReleaseIfIdle(kInUseMs)) return BROADCAST_QUERY_DENY;
  }
  // Let go: the registration stays, to hear whether the removal happened.
  return TRUE;
}

// Device notices come through a registration made for one handle, so a file reopened under a
// different handle value is registered again and its entry updated. A file that cannot be opened
// is skipped and stays released.
void RemovalWatch::RemovalFailed(HDEVNOTIFY registration) {
  const std::vector<std::shared_ptr<DeviceFile>> files = FilesRegisteredAs(registration);
  for (const std::shared_ptr<DeviceFile>& file : files) {
    const HANDLE reopened = file->Reopen();
    if (reopened == nullptr) continue;
    bool same = false;
    {
      const SharedLock lock(lock_);
      for (const Watched& w : watched_)
        if (w.file == file && w.registeredHandle == reopened) same = true;
    }
    if (same) continue;
    // The notices of the new handle from now on.
    const HDEVNOTIFY notification = RegisterHandle(reopened);
    HDEVNOTIFY old = nullptr;
    {
      const ExclusiveLock lock(lock_);
      for (Watched& w : watched_) {
        if (w.file != file) continue;
        old = std::exchange(w.handleNotification, notification);
        w.registeredHandle = reopened;
      }
    }
    if (old != nullptr) ::UnregisterDeviceNotification(old);
  }
}

}  // namespace padwright::win32
