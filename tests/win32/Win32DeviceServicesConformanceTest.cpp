// The Windows device services hold to the contract every adapter of the device port holds to
// (tests/conformance). Each device is a message-mode named pipe, which the services open and
// transfer on with their own calls, answered by a thread of its own; the list of interfaces and
// their identity come through the services' system calls; what the system tells of arrivals and
// removals (WM_DEVICECHANGE with the interface's path) is sent as the system sends it, to the
// window the program registers and to the services' own removal watch.
#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hid/win32/Win32DeviceServices.h"
#include "tests/conformance/DeviceServicesConformance.h"
#include "tests/win32/InterfaceNotice.h"

namespace padwright::conformance {
namespace {

using win32::UniqueHandle;
using win32test::InterfaceNotice;
using win32test::NoticeFor;

// A HID interface played by a named pipe: it answers each report written to it with the loader's
// echo, on a thread of its own, until it is pulled.
class PipeDevice {
 public:
  explicit PipeDevice(std::string name)
      : name_(std::move(name)),
        pipe_(::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                 4096, 0, nullptr)),
        io_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        stop_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (pipe_.valid() && io_.valid() && stop_.valid()) thread_ = std::thread([this] { Serve(); });
  }
  ~PipeDevice() { Pull(); }
  PipeDevice(const PipeDevice&) = delete;
  PipeDevice& operator=(const PipeDevice&) = delete;

  bool valid() const { return thread_.joinable(); }
  const std::string& name() const { return name_; }
  void DelayNextReply(Milliseconds delay) { delay_.store(delay); }

  // The device goes: it stops answering and the pipe closes, so every handle on it fails.
  void Pull() {
    if (!thread_.joinable()) return;
    ::SetEvent(stop_.get());
    thread_.join();
    pipe_.Reset();
  }

 private:
  enum class Ended { Done, Failed, Stopped };

  // A fresh record for the next overlapped call, on the device's event, cleared.
  OVERLAPPED Fresh() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = io_.get();
    ::ResetEvent(io_.get());
    return overlapped;
  }

  // One overlapped call on the pipe, awaited unless the device is pulled meanwhile.
  Ended Await(BOOL started, OVERLAPPED& overlapped, DWORD& bytes) {
    if (!started) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_PIPE_CONNECTED) return Ended::Done;  // a client came before the call
      if (error != ERROR_IO_PENDING) return Ended::Failed;
    }
    HANDLE events[2] = {io_.get(), stop_.get()};
    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe_.get(), &overlapped);
      ::GetOverlappedResult(pipe_.get(), &overlapped, &bytes, TRUE);
      return Ended::Stopped;
    }
    return ::GetOverlappedResult(pipe_.get(), &overlapped, &bytes, FALSE) ? Ended::Done
                                                                          : Ended::Failed;
  }

  void Serve() {
    // A client that came and went before the pipe took it leaves the pipe to be disconnected
    // first; one that cannot be taken twice running means the pipe is broken.
    int failedConnects = 0;
    while (failedConnects < 2) {
      DWORD bytes = 0;
      OVERLAPPED overlapped = Fresh();
      const Ended connected =
          Await(::ConnectNamedPipe(pipe_.get(), &overlapped), overlapped, bytes);
      if (connected == Ended::Stopped) return;
      failedConnects = connected == Ended::Failed ? failedConnects + 1 : 0;
      while (connected == Ended::Done) {
        Report request{};
        overlapped = Fresh();
        const Ended read =
            Await(::ReadFile(pipe_.get(), request.data(), request.size(), nullptr, &overlapped),
                  overlapped, bytes);
        if (read == Ended::Stopped) return;
        if (read == Ended::Failed) break;  // the program let go of it
        Report reply{};
        PutLe16(Payload(reply), kOffChecksumEcho,
                Sum16(std::span<const std::uint8_t>(request).subspan(1)));
        if (const Milliseconds delay = delay_.exchange(0); delay > 0) {
          if (::WaitForSingleObject(stop_.get(), delay) == WAIT_OBJECT_0) return;
        }
        overlapped = Fresh();
        const Ended written =
            Await(::WriteFile(pipe_.get(), reply.data(), reply.size(), nullptr, &overlapped),
                  overlapped, bytes);
        if (written == Ended::Stopped) return;
        if (written == Ended::Failed) break;
      }
      ::DisconnectNamedPipe(pipe_.get());
    }
  }

  const std::string name_;
  UniqueHandle pipe_;
  UniqueHandle io_;
  UniqueHandle stop_;
  std::atomic<Milliseconds> delay_{0};
  std::thread thread_;
};

// The program's window for device notifications: what reaches it as WM_DEVICECHANGE, in the
// port's terms.
class NotificationWindow {
 public:
  NotificationWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &Procedure;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "PadwrightConformanceNotifications";
    ::RegisterClassA(&windowClass);
    window_ = ::CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, windowClass.hInstance, nullptr);
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~NotificationWindow() { ::DestroyWindow(window_); }
  NotificationWindow(const NotificationWindow&) = delete;
  NotificationWindow& operator=(const NotificationWindow&) = delete;

  HWND handle() const { return window_; }

  // Handles the messages that come until `count` events are in or none comes for `quiet`.
  std::vector<DeviceEvent> Collect(std::size_t count, Milliseconds quiet) {
    for (;;) {
      MSG message{};
      while (::PeekMessageA(&message, window_, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
      if (events_.size() >= count) break;
      if (::MsgWaitForMultipleObjects(0, nullptr, FALSE, quiet, QS_ALLINPUT) != WAIT_OBJECT_0)
        break;
    }
    return std::exchange(events_, {});
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<NotificationWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_DEVICECHANGE && self != nullptr) {
      self->events_.push_back(win32::DeviceEventFromMessage(wParam, lParam));
      return TRUE;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
  }

  HWND window_ = nullptr;
  std::vector<DeviceEvent> events_;
};

class Win32Driver final : public PortDriver {
 public:
  Win32Driver() : services_(window_.handle(), Calls()) {}

  DeviceServices& services() override { return services_; }

  PluggedDevice Plug(std::uint16_t vendorId, std::uint16_t productId) override {
    const int number = ++plugged_;
    Present present;
    present.device = std::make_unique<PipeDevice>("\\\\.\\pipe\\padwright-conformance-" +
                                                  std::to_string(::GetCurrentProcessId()) + "-" +
                                                  std::to_string(number));
    EXPECT_TRUE(present.device->valid());
    present.identity = {vendorId, productId, 0x0100};
    present.port = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(" + std::to_string(number) + ")";
    PluggedDevice plugged{present.device->name(), present.port, present.identity};
    {
      std::lock_guard lock(mutex_);
      present_.emplace(plugged.path, std::move(present));
    }
    Tell(DBT_DEVICEARRIVAL, plugged.path);
    return plugged;
  }

  // As the system removes a device: its open handles hear of it first, then the pipe goes, then
  // the program's window is told.
  void Unplug(const PluggedDevice& device) override {
    const InterfaceNotice notice = NoticeFor(device.path, win32::HidInterfaceGuid());
    ::SendMessageA(services_.removalWindow(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                   reinterpret_cast<LPARAM>(&notice));
    std::unique_ptr<PipeDevice> gone;
    {
      std::lock_guard lock(mutex_);
      auto it = present_.find(device.path);
      if (it == present_.end()) return;
      gone = std::move(it->second.device);
      present_.erase(it);
    }
    gone->Pull();
    Tell(DBT_DEVICEREMOVECOMPLETE, device.path);
  }
  void Settle() override { helpers_.JoinAll(); }
  void UnplugAfter(const PluggedDevice& device, Milliseconds delay) override {
    helpers_.Start([this, device, delay] {
      ::Sleep(delay);
      Unplug(device);
    });
  }
  // Another program holds the one instance of the pipe: every open is refused as busy.
  void RefuseOpen(const PluggedDevice& device) override {
    UniqueHandle holder(::CreateFileA(device.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    holders_.push_back(std::move(holder));
  }
  void DelayNextReply(const PluggedDevice& device, Milliseconds delay) override {
    std::lock_guard lock(mutex_);
    present_.at(device.path).device->DelayNextReply(delay);
  }

  std::vector<DeviceEvent> CollectEvents(DeviceNotifications&, std::size_t count,
                                         Milliseconds quiet) override {
    std::vector<std::pair<WPARAM, InterfaceNotice>> untold;
    {
      std::lock_guard lock(mutex_);
      untold.swap(untold_);
    }
    for (const auto& [change, notice] : untold) {
      ::SendMessageA(window_.handle(), WM_DEVICECHANGE, change, reinterpret_cast<LPARAM>(&notice));
    }
    return window_.Collect(count, quiet);
  }

  Milliseconds clockStepMs() const override { return 16; }

 private:
  struct Present {
    std::unique_ptr<PipeDevice> device;
    HidAttributes identity;
    std::string port;
  };

  // The list of interfaces and their identity, from what is plugged in.
  win32::HidSystemCalls Calls() {
    win32::HidSystemCalls calls;
    calls.listInterfaces = [this](bool withPorts) {
      std::lock_guard lock(mutex_);
      std::vector<HidInterface> list;
      for (const auto& [path, present] : present_)
        list.push_back({path, {}, withPorts ? present.port : ""});
      return list;
    };
    calls.attributes = [this](HANDLE, const std::string& path) {
      std::lock_guard lock(mutex_);
      std::optional<HidAttributes> identity;
      if (auto it = present_.find(path); it != present_.end()) identity = it->second.identity;
      return identity;
    };
    return calls;
  }

  // What the system is to tell the program's window of the interface at `path`. The system sends
  // WM_DEVICECHANGE, which cannot be posted, when the window's thread runs its message loop.
  void Tell(WPARAM change, const std::string& path) {
    std::lock_guard lock(mutex_);
    untold_.push_back({change, NoticeFor(path, win32::HidInterfaceGuid())});
  }

  NotificationWindow window_;
  win32::Win32DeviceServices services_;
  std::mutex mutex_;
  std::map<std::string, Present> present_;
  std::vector<std::pair<WPARAM, InterfaceNotice>> untold_;
  std::vector<UniqueHandle> holders_;
  int plugged_ = 0;
  DeviceHelpers helpers_;
};

INSTANTIATE_DEVICE_SERVICES_CONFORMANCE([] { return std::make_unique<Win32Driver>(); });

}  // namespace
}  // namespace padwright::conformance
