#include "hid/win32/Win32DeviceServices.h"

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/HexDigit.h"
#include "hid/win32/DeviceNotice.h"
#include "hid/win32/UsbLocation.h"

// hid.dll's header has no C++ linkage guard of its own.
extern "C" {
#include <hidsdi.h>
}

namespace padwright::win32 {
namespace {

bool InterfacePresent(const std::string& path);

// How long a write is waited for before it is cancelled (and counts as failed).
constexpr Milliseconds kWriteWaitMs = 1000;

// A SetupAPI snapshot of device interfaces.
class DeviceInfoList {
 public:
  explicit DeviceInfoList(HDEVINFO info) : info_(info) {}
  ~DeviceInfoList() {
    if (valid()) ::SetupDiDestroyDeviceInfoList(info_);
  }
  DeviceInfoList(const DeviceInfoList&) = delete;
  DeviceInfoList& operator=(const DeviceInfoList&) = delete;

  HDEVINFO get() const { return info_; }
  bool valid() const { return info_ != INVALID_HANDLE_VALUE && info_ != nullptr; }

 private:
  HDEVINFO info_;
};

// A device-notification registration, and the removals of open devices the removal watch heard
// of, handed to the window when it asks for pending events.
class Win32DeviceNotifications final : public DeviceNotifications {
 public:
  Win32DeviceNotifications(HDEVNOTIFY notify, std::shared_ptr<HeardRemovals> heard)
      : notify_(notify), heard_(std::move(heard)) {}
  ~Win32DeviceNotifications() override { ::UnregisterDeviceNotification(notify_); }
  Win32DeviceNotifications(const Win32DeviceNotifications&) = delete;
  Win32DeviceNotifications& operator=(const Win32DeviceNotifications&) = delete;

  int PollFd() const override { return -1; }
  // The other events come to the window as WM_DEVICECHANGE.
  std::vector<DeviceEvent> TakePending() override {
    std::vector<DeviceEvent> events;
    for (std::string& path : heard_->Take()) {
      events.push_back({DeviceChange::Removed, DeviceClass::HidInterface, std::move(path)});
    }
    return events;
  }

 private:
  HDEVNOTIFY notify_;
  std::shared_ptr<HeardRemovals> heard_;
};

using AttributesCall = std::function<std::optional<HidAttributes>(HANDLE, const std::string&)>;

// One open HID interface. Transfers use the services' two events; a transfer never outlives the
// call that started it: one that runs out of time is cancelled and its completion awaited before
// the call returns, so the buffer and the overlapped record may live on the stack. The device's
// handle is shared with the removal watch, which may let go of it for the system (Gone from then
// on) and take it again.
class Win32HidConnection final : public HidConnection {
 public:
  Win32HidConnection(std::shared_ptr<DeviceFile> file, std::shared_ptr<IoEvents> events,
                     std::unique_ptr<RemovalWatch::Entry> removal, AttributesCall attributes,
                     UniqueHandle claim)
      : claim_(std::move(claim)),
        file_(std::move(file)),
        events_(std::move(events)),
        removal_(std::move(removal)),
        attributes_(std::move(attributes)) {}
  ~Win32HidConnection() override {
    removal_.reset();  // the watch ends before the handle is closed
  }
  Win32HidConnection(const Win32HidConnection&) = delete;
  Win32HidConnection& operator=(const Win32HidConnection&) = delete;

  HANDLE handle() const { return file_->current(); }
  HDEVNOTIFY handleNotification() const {
    return removal_ ? removal_->handleNotification() : nullptr;
  }

  std::optional<HidAttributes> GetAttributes() override {
    const DeviceFile::Use use(*file_);
    if (use.handle() == nullptr) return std::nullopt;
    return attributes_(use.handle(), file_->path());
  }

  IoResult Write(std::span<const std::uint8_t> report, Milliseconds timeout) override {
    if (report.empty()) return {IoStatus::Failed, 0};
    // WriteFile takes a mutable-looking buffer on some SDKs; the report is copied so the
    // transfer owns bytes that stay put until it has finished.
    std::array<std::uint8_t, kReportSize> buffer{};
    const std::size_t length = std::min(report.size(), buffer.size());
    std::memcpy(buffer.data(), report.data(), length);
    const DeviceFile::Use use(*file_);
    if (use.handle() == nullptr) return Released();
    // A write cancelled because it took too long may have reached the device all the same: it
    // is never reported as not sent (the caller would send it again, and the loader would take
    // the chunk twice). It is waited for kWriteWaitMs whatever the caller's slice; one still
    // pending then is cancelled and counts as failed.
    IoResult result = GoneWhereAbsent(OverlappedTransfer(
        use.handle(), events_->write.get(), std::max(timeout, kWriteWaitMs),
        [&](OVERLAPPED* overlapped) {
          return ::WriteFile(use.handle(), buffer.data(), static_cast<DWORD>(length), nullptr,
                             overlapped);
        },
        gone()));
    if (result.status == IoStatus::TimedOut) {
      result = {IoStatus::Aborted, 0, "the report was not taken within a second and was cancelled"};
    }
    return result;
  }

  void FlushInput() override {
    const DeviceFile::Use use(*file_);
    if (use.handle() != nullptr) ::HidD_FlushQueue(use.handle());
  }

  IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
    if (buffer.empty()) return {IoStatus::Failed, 0};
    const DeviceFile::Use use(*file_);
    if (use.handle() == nullptr) return Released();
    return GoneWhereAbsent(OverlappedTransfer(
        use.handle(), events_->read.get(), timeout,
        [&](OVERLAPPED* overlapped) {
          return ::ReadFile(use.handle(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                            overlapped);
        },
        gone()));
  }

 private:
  // A transfer that failed for a reason the system does not put down to a removal, on a device
  // whose interface has gone from the system all the same (some systems fail the transfers of a
  // device being torn down with a general error before any notice comes): Gone.
  IoResult GoneWhereAbsent(IoResult result) const {
    if (result.status != IoStatus::Aborted && result.status != IoStatus::Failed) return result;
    if (InterfacePresent(file_->path())) return result;
    result.status = IoStatus::Gone;
    return result;
  }

  HANDLE gone() const { return removal_ ? removal_->gone() : nullptr; }
  // The system asked to remove the device and it was let go: it is as good as gone.
  static IoResult Released() {
    return {IoStatus::Gone, 0, "the device was released for Windows to remove it"};
  }

  UniqueHandle claim_;  // this program's claim on the interface; released last
  std::shared_ptr<DeviceFile> file_;
  std::shared_ptr<IoEvents> events_;
  std::unique_ptr<RemovalWatch::Entry> removal_;
  AttributesCall attributes_;
};

// A device node's registry property as text (a string or a multi-string), or empty.
std::string RegistryText(DEVINST node, ULONG property) {
  ULONG type = 0;
  ULONG size = 0;
  const CONFIGRET probe =
      ::CM_Get_DevNode_Registry_PropertyA(node, property, &type, nullptr, &size, 0);
  if ((probe != CR_BUFFER_SMALL && probe != CR_SUCCESS) || size == 0) return {};
  std::string text(size, '\0');
  if (::CM_Get_DevNode_Registry_PropertyA(node, property, &type, text.data(), &size, 0) !=
      CR_SUCCESS) {
    return {};
  }
  text.resize(std::min<std::size_t>(size, text.size()));
  return text;
}

// No device tree is this deep; the bound only keeps a broken parent chain from looping.
constexpr int kMaxAncestors = 32;

// The port of the USB device a HID interface's device node belongs to: walking up from it, the
// first node that is a USB device gives its location; empty where no USB device is above it (a
// virtual or Bluetooth HID device, or a system that records no location).
std::string UsbPortOf(DEVINST node) {
  DEVINST current = node;
  for (int depth = 0; depth < kMaxAncestors; ++depth) {
    std::array<char, MAX_DEVICE_ID_LEN + 1> id{};
    if (::CM_Get_Device_IDA(current, id.data(), static_cast<ULONG>(id.size()), 0) != CR_SUCCESS) {
      return {};
    }
    if (IsUsbDeviceInstance(id.data())) {
      return PortFromLocation(RegistryText(current, CM_DRP_LOCATION_PATHS),
                              RegistryText(current, CM_DRP_LOCATION_INFORMATION));
    }
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, current, 0) != CR_SUCCESS) return {};
    current = parent;
  }
  return {};
}

// The system's words for an error code, without the trailing line break.
std::string ErrorText(DWORD error) {
  std::array<char, 256> text{};
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  std::string words(text.data(), std::min<std::size_t>(length, text.size()));
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  return words.empty() ? "error " + std::to_string(error) : words;
}

// The present HID interfaces from one SetupAPI snapshot, with each one's USB port when asked.
std::vector<HidInterface> EnumerateHidInterfaces(bool withPorts) {
  GUID guid = HidInterfaceGuid();
  std::vector<HidInterface> interfaces;
  const DeviceInfoList snapshot(
      ::SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!snapshot.valid()) return interfaces;

  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(interfaceData);
    if (!::SetupDiEnumDeviceInterfaces(snapshot.get(), nullptr, &guid, index, &interfaceData)) {
      break;  // past the last interface
    }
    DWORD required = 0;
    ::SetupDiGetDeviceInterfaceDetailA(snapshot.get(), &interfaceData, nullptr, 0, &required,
                                       nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    // operator new's alignment suits the detail record.
    const std::unique_ptr<std::byte[]> storage(new (std::nothrow) std::byte[required]());
    if (!storage) continue;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!::SetupDiGetDeviceInterfaceDetailA(snapshot.get(), &interfaceData, detail, required,
                                            nullptr, &device)) {
      continue;
    }
    const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    HidInterface entry;
    entry.path.assign(detail->DevicePath, strnlen(detail->DevicePath, required - offset));
    if (withPorts) entry.port = UsbPortOf(device.DevInst);
    interfaces.push_back(std::move(entry));
  }
  return interfaces;
}

// What the user can do about an interface that cannot be opened, for the errors that tell.
std::string OpenRemedy(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
      return "another program has the pad open for itself: close it (another updater, a game "
             "launcher, a controller tool), then replug the pad.";
    case ERROR_ACCESS_DENIED:
      return "Windows refused access to it: close any program that uses the pad (a game "
             "launcher, a controller tool) and any security program that blocks USB devices, "
             "then replug the pad.";
    default:
      return {};
  }
}

// Whether the interface at `path` is still there: opened without access, which neither another
// program's hold nor Windows' own keeps from succeeding; only the errors of a path that names
// nothing (any more) say it has gone.
bool InterfacePresent(const std::string& path) {
  const UniqueHandle probe(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
  if (probe) return true;
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
      return false;
    default:
      return true;
  }
}

UniqueHandle CreateManualResetEvent() {
  return UniqueHandle(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

}  // namespace

void HeardRemovals::Add(std::string path) {
  ::AcquireSRWLockExclusive(&lock_);
  paths_.push_back(std::move(path));
  ::ReleaseSRWLockExclusive(&lock_);
}

std::vector<std::string> HeardRemovals::Take() {
  ::AcquireSRWLockExclusive(&lock_);
  std::vector<std::string> paths = std::exchange(paths_, {});
  ::ReleaseSRWLockExclusive(&lock_);
  return paths;
}

std::optional<HidAttributes> IdentityFromInterfacePath(std::string_view path) {
  const auto hexAfter = [path](std::string_view key) -> std::optional<std::uint16_t> {
    for (std::size_t at = 0; at + key.size() + 4 <= path.size(); ++at) {
      bool same = true;
      for (std::size_t k = 0; k < key.size() && same; ++k) {
        const char c = path[at + k];
        same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == key[k];
      }
      if (!same) continue;
      unsigned value = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const int digit = HexDigitValue(path[at + key.size() + k]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
      }
      return static_cast<std::uint16_t>(value);
    }
    return std::nullopt;
  };
  const std::optional<std::uint16_t> vendor = hexAfter("vid_");
  const std::optional<std::uint16_t> product = hexAfter("pid_");
  if (!vendor || !product) return std::nullopt;
  return HidAttributes{*vendor, *product, 0};
}

std::string InterfaceClaimName(std::string_view path) {
  // FNV-1a over the path as SameInterfacePath compares it (without "\\?\" or "\\.\", any
  // case): the same interface gives the same name however it is spelt, and a name holds no
  // backslash.
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) path.remove_prefix(4);
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : path) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    hash = (hash ^ static_cast<unsigned char>(lower)) * 1099511628211ULL;
  }
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
  return std::string("Global\\Padwright-interface-") + hex.data();
}

IoStatus FailedTransferStatus(DWORD error) {
  // The HID class's answer once its device has gone. Other errors (a stalled report, a request
  // the device does not take, a cancel) come from devices that are still there as well.
  return error == ERROR_DEVICE_NOT_CONNECTED ? IoStatus::Gone : IoStatus::Aborted;
}

namespace {

// How long a failed transfer waits for the removal notice that a device torn down mid-transfer
// gives: its transfers fail first, the notice follows within moments.
constexpr DWORD kRemovalNoticeGraceMs = 250;

bool Signalled(HANDLE event, DWORD waitMs = 0) {
  return event != nullptr && ::WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0;
}

// A transfer that failed with `error` (Aborted or Failed as `status` says), or Gone where the
// error or the removal notice says the device has gone.
IoResult FailedTransfer(DWORD error, IoStatus status, HANDLE gone) {
  if (FailedTransferStatus(error) == IoStatus::Gone || Signalled(gone, kRemovalNoticeGraceMs)) {
    return {IoStatus::Gone, 0, ErrorText(error)};
  }
  return {status, 0, ErrorText(error)};
}

}  // namespace

IoResult OverlappedTransfer(HANDLE file, HANDLE event, Milliseconds timeout,
                            const std::function<BOOL(OVERLAPPED*)>& start, HANDLE gone) {
  // A device the OS has already called gone is not asked again.
  if (Signalled(gone)) return {IoStatus::Gone, 0, "the device has been removed"};
  OVERLAPPED overlapped{};  // offsets zeroed for every transfer
  overlapped.hEvent = event;
  ::ResetEvent(event);
  if (!start(&overlapped)) {
    const DWORD error = ::GetLastError();
    // A call that fails without an error code counts as done: its result is asked for below.
    if (error != ERROR_IO_PENDING && error != ERROR_SUCCESS) {
      return FailedTransfer(error, IoStatus::Failed, gone);
    }
    // Pending: wait for the event, or for the OS's word that the device has gone; a transfer
    // that has already finished has signalled its event.
    DWORD waited = WAIT_OBJECT_0;
    if (error != ERROR_SUCCESS) {
      const HANDLE waits[] = {event, gone};
      waited = ::WaitForMultipleObjects(gone != nullptr ? 2 : 1, waits, FALSE, timeout);
    }
    if (waited == WAIT_OBJECT_0 + 1) {
      // Gone while it waited: the transfer is stopped and its end awaited; what it finished in
      // that moment still counts.
      ::CancelIo(file);
      DWORD late = 0;
      const BOOL completed = ::GetOverlappedResult(file, &overlapped, &late, TRUE);
      ::ResetEvent(event);
      if (completed && late > 0) return {IoStatus::Completed, late};
      return {IoStatus::Gone, 0, "the device has been removed"};
    }
    if (waited != WAIT_OBJECT_0) {
      // Out of time (or the wait itself failed): cancel, and wait until the transfer has
      // really ended before its buffer goes away and the next one starts. A transfer that
      // never started returns at once (its record still holds the zeroed status).
      ::CancelIo(file);
      DWORD late = 0;
      const BOOL completed = ::GetOverlappedResult(file, &overlapped, &late, TRUE);
      const DWORD lateError = completed ? ERROR_SUCCESS : ::GetLastError();
      ::ResetEvent(event);
      // The transfer finished in the moment between the time-out and the cancel: it did
      // complete, and its data is in the buffer.
      if (completed && late > 0) return {IoStatus::Completed, late};
      // The device went in that moment; the cancel's own abort is only a time-out.
      if (!completed && lateError != ERROR_OPERATION_ABORTED &&
          (FailedTransferStatus(lateError) == IoStatus::Gone || Signalled(gone))) {
        return {IoStatus::Gone, 0, ErrorText(lateError)};
      }
      if (waited == WAIT_TIMEOUT) return {IoStatus::TimedOut, 0};
      return {IoStatus::Failed, 0, ErrorText(::GetLastError())};
    }
  }
  DWORD bytes = 0;
  BOOL completed = ::GetOverlappedResult(file, &overlapped, &bytes, FALSE);
  DWORD error = completed ? ERROR_SUCCESS : ::GetLastError();
  if (error == ERROR_IO_INCOMPLETE) {
    // Only a start that gave no error code gets here with its transfer still running. It counts
    // as done: it is stopped, and what it moved by then is its result.
    ::CancelIo(file);
    completed = ::GetOverlappedResult(file, &overlapped, &bytes, TRUE);
    error = completed ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_OPERATION_ABORTED) completed = TRUE;
  }
  ::ResetEvent(event);
  if (!completed) return FailedTransfer(error, IoStatus::Aborted, gone);
  return {IoStatus::Completed, bytes};
}

GUID HidInterfaceGuid() {
  GUID guid{};
  ::HidD_GetHidGuid(&guid);
  return guid;
}

HidSystemCalls SystemHidCalls() {
  return {EnumerateHidInterfaces, [](HANDLE file, const std::string&) {
            HIDD_ATTRIBUTES attributes{};
            attributes.Size = sizeof(attributes);
            if (!::HidD_GetAttributes(file, &attributes)) return std::optional<HidAttributes>();
            return std::optional<HidAttributes>(
                HidAttributes{attributes.VendorID, attributes.ProductID, attributes.VersionNumber});
          }};
}

HANDLE NativeHandleOf(HidConnection& connection) {
  auto* own = dynamic_cast<Win32HidConnection*>(&connection);
  return own ? own->handle() : nullptr;
}

HDEVNOTIFY HandleNotificationOf(HidConnection& connection) {
  auto* own = dynamic_cast<Win32HidConnection*>(&connection);
  return own ? own->handleNotification() : nullptr;
}

Win32DeviceServices::Win32DeviceServices(HWND notificationWindow, HidSystemCalls calls)
    : calls_(std::move(calls)),
      events_(std::make_shared<IoEvents>()),
      heard_(std::make_shared<HeardRemovals>()),
      removals_(std::make_shared<RemovalWatch>(
          [heard = heard_, notificationWindow](const std::string& path) {
            if (notificationWindow == nullptr) return;
            heard->Add(path);
            ::PostMessageA(notificationWindow, kDeviceEventsPendingMessage, 0, 0);
          })),
      window_(notificationWindow) {
  events_->write = CreateManualResetEvent();
  events_->read = CreateManualResetEvent();
  if (!events_->write || !events_->read) {
    throw std::runtime_error("The report channel's events could not be created.");
  }
}

std::vector<std::string> Win32DeviceServices::ListHidInterfaces() {
  std::vector<std::string> paths;
  for (HidInterface& entry : calls_.listInterfaces(false)) paths.push_back(std::move(entry.path));
  return paths;
}

std::vector<HidInterface> Win32DeviceServices::DescribeHidInterfaces() {
  std::vector<HidInterface> interfaces = calls_.listInterfaces(true);
  for (HidInterface& entry : interfaces) {
    // Asking for no access at all opens what another program holds exclusively and what Windows
    // keeps for itself (keyboards, mice) alike, and never keeps anyone else from opening it.
    const UniqueHandle probe(::CreateFileA(entry.path.c_str(), 0,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    if (probe) {
      entry.identity = calls_.attributes(probe.get(), entry.path);
    } else {
      // Not even that opens where a filter driver hides the device from this program: its path
      // still names its vendor and product.
      entry.identity = IdentityFromInterfacePath(entry.path);
    }
  }
  return interfaces;
}

std::unique_ptr<HidConnection> Win32DeviceServices::Open(const std::string& path) {
  return OpenInterface(path).connection;
}

OpenResult Win32DeviceServices::OpenInterface(const std::string& path) {
  // One program at a time per interface: a second Padwright (in this session or another) finds
  // the pad in use and leaves it alone.
  UniqueHandle claim(::CreateMutexA(nullptr, FALSE, InterfaceClaimName(path).c_str()));
  if (claim && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    return {nullptr, OpenError{ERROR_BUSY, "in use by another Padwright",
                               "another Padwright window is using the pad: let it finish, or "
                               "close it, then replug the pad."}};
  }
  UniqueHandle handle(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    const DWORD error = ::GetLastError();
    std::string remedy = OpenRemedy(error);
    // Refused even without access, where the path is there: another program hides the device.
    const UniqueHandle probe(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD probeError = probe ? ERROR_SUCCESS : ::GetLastError();
    if (!probe && probeError != ERROR_FILE_NOT_FOUND && probeError != ERROR_PATH_NOT_FOUND) {
      remedy =
          "another program hides the pad from the others (a filter driver such as HidHide): add "
          "Padwright to the programs it lets through, or switch it off, then replug the pad.";
    }
    return {nullptr, OpenError{static_cast<int>(error), ErrorText(error), std::move(remedy)}};
  }
  auto file = std::make_shared<DeviceFile>(path, std::move(handle));
  std::unique_ptr<RemovalWatch::Entry> removal = RemovalWatch::Watch(removals_, file);
  return {std::make_unique<Win32HidConnection>(std::move(file), events_, std::move(removal),
                                               calls_.attributes, std::move(claim)),
          {}};
}

std::uint32_t Win32DeviceServices::TickCount() {
  return ::GetTickCount();
}

void Win32DeviceServices::Sleep(Milliseconds ms) {
  ::Sleep(ms);
}

void Win32DeviceServices::SetRunUnderWay(bool underWay) {
  removals_->HoldDevices(underWay);
}

std::unique_ptr<DeviceNotifications> Win32DeviceServices::RegisterForNotifications() {
  if (window_ == nullptr) return nullptr;
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = HidInterfaceGuid();
  HDEVNOTIFY notify = ::RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (notify == nullptr) return nullptr;
  return std::make_unique<Win32DeviceNotifications>(notify, heard_);
}

DeviceEvent DeviceEventFromMessage(WPARAM wParam, LPARAM lParam) {
  DeviceEvent event;
  switch (wParam) {
    case DBT_DEVICEARRIVAL:
      event.change = DeviceChange::Arrived;
      break;
    case DBT_DEVICEREMOVECOMPLETE:
      event.change = DeviceChange::Removed;
      break;
    default:
      // The other codes carry no broadcast header, or one this program has no use for.
      event.change = DeviceChange::Other;
      event.deviceClass = DeviceClass::Other;
      return event;
  }
  event.deviceClass = DeviceClass::Other;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  if (header == nullptr) return event;
  if (header->dbch_devicetype == DBT_DEVTYP_HANDLE) {
    // The main window registers for no handle: a handle notice that reaches it is about another
    // program's handle (the removal watch hears of the loader's own).
    event.change = DeviceChange::Other;
    return event;
  }
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return event;
  event.deviceClass = DeviceClass::HidInterface;
  event.path = NoticeInterfacePath(*header);
  return event;
}

}  // namespace padwright::win32
