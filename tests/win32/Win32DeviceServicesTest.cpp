// The Windows device services on a named pipe standing in for a HID interface: CreateFileA with
// the services' own flags opens a pipe as it opens a device, and the pipe's message mode keeps
// report boundaries, so the overlapped transfers, their time-outs and cancellation are tested on
// the real calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <dbt.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hid/win32/RemovalWatch.h"
#include "hid/win32/UsbLocation.h"
#include "hid/win32/Win32DeviceServices.h"
#include "tests/support/PrintByName.h"

namespace padwright::win32 {
namespace {

Report NumberedReport(std::uint8_t seed) {
  Report report{};
  for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(seed + i);
  return report;
}

class PipeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    name_ = "\\\\.\\pipe\\padwright-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    server_ = UniqueHandle(::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                              1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server_.valid());
    device_ = services_.Open(name_);
    ASSERT_NE(device_, nullptr);
  }

  // The device side sends one input report.
  void DeviceSends(const Report& report) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(server_.get(), report.data(), report.size(), &written, nullptr));
    ASSERT_EQ(written, report.size());
  }

  Win32DeviceServices services_;
  std::string name_;
  UniqueHandle server_;
  std::unique_ptr<HidConnection> device_;
};

TEST_F(PipeDeviceTest, WriteDeliversTheWholeReport) {
  const Report report = NumberedReport(7);
  const IoResult result = device_->Write(report, 1000);
  EXPECT_EQ(result.status, IoStatus::Completed);
  EXPECT_EQ(result.bytes, kReportSize);

  Report received{};
  DWORD read = 0;
  ASSERT_TRUE(::ReadFile(server_.get(), received.data(), received.size(), &read, nullptr));
  EXPECT_EQ(read, kReportSize);
  EXPECT_EQ(received, report);
}

TEST_F(PipeDeviceTest, ReadTimesOutWithinItsTimeAndALateReportWaitsForTheNextRead) {
  Report buffer{};
  const DWORD start = ::GetTickCount();
  const IoResult late = device_->Read(buffer, 150);
  const DWORD spent = ::GetTickCount() - start;
  EXPECT_EQ(late.status, IoStatus::TimedOut);
  EXPECT_GE(spent, 130u);  // the tick count moves in steps of up to 16 ms
  EXPECT_LT(spent, 1000u);

  // Had the timed-out read been left pending, this report would land in it and be lost.
  const Report report = NumberedReport(40);
  DeviceSends(report);
  buffer.fill(0);
  const IoResult next = device_->Read(buffer, 1000);
  EXPECT_EQ(next.status, IoStatus::Completed);
  EXPECT_EQ(next.bytes, kReportSize);
  EXPECT_EQ(buffer, report);
}

TEST_F(PipeDeviceTest, ReadWakesWhenTheReportArrivesNotAtTheTimeout) {
  std::thread device([this] {
    ::Sleep(80);
    DeviceSends(NumberedReport(1));
  });
  Report buffer{};
  const DWORD start = ::GetTickCount();
  const IoResult result = device_->Read(buffer, 5000);
  const DWORD spent = ::GetTickCount() - start;
  device.join();
  EXPECT_EQ(result.status, IoStatus::Completed);
  EXPECT_EQ(buffer, NumberedReport(1));
  EXPECT_LT(spent, 2000u);
}

TEST_F(PipeDeviceTest, ReportsQueuedBeforeTheReadsComeOutInOrder) {
  DeviceSends(NumberedReport(10));
  DeviceSends(NumberedReport(20));
  for (std::uint8_t seed : {10, 20}) {
    Report buffer{};
    const IoResult result = device_->Read(buffer, 1000);
    ASSERT_EQ(result.status, IoStatus::Completed);
    EXPECT_EQ(buffer, NumberedReport(seed));
  }
}

TEST_F(PipeDeviceTest, ADeviceThatWentAwayNeitherCompletesNorWaitsOutTheTimeout) {
  server_.Reset();
  Report buffer{};
  const DWORD start = ::GetTickCount();
  const IoResult read = device_->Read(buffer, 3000);
  EXPECT_TRUE(read.status == IoStatus::Failed || read.status == IoStatus::Aborted)
      << static_cast<int>(read.status);
  EXPECT_LT(::GetTickCount() - start, 2000u);
  const IoResult write = device_->Write(NumberedReport(0), 1000);
  EXPECT_TRUE(write.status == IoStatus::Failed || write.status == IoStatus::Aborted)
      << static_cast<int>(write.status);
}

// A device-interface notice as the system sends it: the header with the path behind it.
struct InterfaceNotice {
  DEV_BROADCAST_DEVICEINTERFACE_A header;
  char rest[256];
};

InterfaceNotice NoticeFor(const std::string& path) {
  InterfaceNotice notice{};
  notice.header.dbcc_size =
      static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1);
  notice.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(notice.header.dbcc_name, path.c_str(), path.size() + 1);
  return notice;
}

std::string Upper(std::string text) {
  ::CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The removal of the open device, told to the services' watch window as the system tells it,
// ends a read that waits for a report at once, not at its time-out, and the device is not asked
// again.
TEST_F(PipeDeviceTest, TheRemovalNoticeOfTheOpenDeviceEndsAPendingReadAtOnce) {
  HWND watch = services_.removalWindow();
  ASSERT_NE(watch, nullptr);
  const InterfaceNotice other = NoticeFor(name_ + "-other");
  const InterfaceNotice ours = NoticeFor(Upper(name_));
  std::thread system([&] {
    ::Sleep(150);
    ::SendMessageA(watch, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                   reinterpret_cast<LPARAM>(&other));
    ::Sleep(150);
    ::SendMessageA(watch, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                   reinterpret_cast<LPARAM>(&ours));
  });
  Report buffer{};
  const DWORD start = ::GetTickCount();
  const IoResult read = device_->Read(buffer, 10000);
  const DWORD spent = ::GetTickCount() - start;
  system.join();
  EXPECT_EQ(read.status, IoStatus::Gone) << static_cast<int>(read.status);
  EXPECT_GE(spent, 250u) << "another device's removal ended it";
  EXPECT_LT(spent, 3000u);

  // The report that comes now finds no read, and the device is not asked again.
  DeviceSends(NumberedReport(3));
  EXPECT_EQ(device_->Read(buffer, 1000).status, IoStatus::Gone);
  EXPECT_EQ(device_->Write(NumberedReport(4), 1000).status, IoStatus::Gone);
}

// Which notices the watch takes for the watched device's removal.
TEST(RemovalWatchTest, OnlyTheRemovalOfTheWatchedPathOrHandleSetsItsEvent) {
  const std::string path =
      "\\\\?\\hid#vid_0416&pid_a316#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const InterfaceNotice same = NoticeFor(path);
  const InterfaceNotice upper = NoticeFor(Upper(path));
  const InterfaceNotice other =
      NoticeFor("\\\\?\\hid#vid_046d&pid_c52b#7&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  const UniqueHandle file(::CreateEventA(nullptr, TRUE, FALSE, nullptr));  // any handle will do
  const UniqueHandle otherFile(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  DEV_BROADCAST_HANDLE ofHandle{};
  ofHandle.dbch_size = sizeof(ofHandle);
  ofHandle.dbch_devicetype = DBT_DEVTYP_HANDLE;
  ofHandle.dbch_handle = file.get();
  DEV_BROADCAST_HANDLE ofOtherHandle = ofHandle;
  ofOtherHandle.dbch_handle = otherFile.get();
  DEV_BROADCAST_HDR volume{};
  volume.dbch_size = sizeof(volume);
  volume.dbch_devicetype = DBT_DEVTYP_VOLUME;

  struct Case {
    const char* what;
    WPARAM code;
    const void* header;
    bool gone;
  };
  const Case cases[] = {
      {"removal of the path", DBT_DEVICEREMOVECOMPLETE, &same, true},
      {"removal of the path in capitals", DBT_DEVICEREMOVECOMPLETE, &upper, true},
      {"removal pending of the path", DBT_DEVICEREMOVEPENDING, &same, true},
      {"removal of the handle", DBT_DEVICEREMOVECOMPLETE, &ofHandle, true},
      {"removal of another path", DBT_DEVICEREMOVECOMPLETE, &other, false},
      {"removal of another handle", DBT_DEVICEREMOVECOMPLETE, &ofOtherHandle, false},
      {"removal of a volume", DBT_DEVICEREMOVECOMPLETE, &volume, false},
      {"arrival of the path", DBT_DEVICEARRIVAL, &same, false},
      {"a query whether it may go", DBT_DEVICEQUERYREMOVE, &same, false},
      {"nodes changed", DBT_DEVNODES_CHANGED, nullptr, false},
  };
  const auto watch = std::make_shared<RemovalWatch>();
  ASSERT_NE(watch->window(), nullptr);
  for (const Case& c : cases) {
    const std::unique_ptr<RemovalWatch::Entry> entry = RemovalWatch::Watch(watch, path, file.get());
    ASSERT_NE(entry, nullptr);
    // Sent from this thread to the watch's: handled before SendMessage returns.
    ::SendMessageA(watch->window(), WM_DEVICECHANGE, c.code, reinterpret_cast<LPARAM>(c.header));
    EXPECT_EQ(::WaitForSingleObject(entry->gone(), 0) == WAIT_OBJECT_0, c.gone) << c.what;
  }
  // A notice for a device no longer watched reaches nothing.
  ::SendMessageA(watch->window(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(&same));
}

// What a transfer's start or end says, and the status the services make of it. `pending` says
// whether the start reports the transfer under way and it then ends with `ntStatus` (the kernel's
// code, which the completion turns into a Windows error), or the start fails with `error` itself.
using testsupport::PrintTo;

struct EndCase {
  const char* name;
  bool pending;
  DWORD error;
  LONG ntStatus;
  IoStatus status;
};

class TransferEnds : public PipeDeviceTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TransferEnds, MapTheErrorAndNeverWaitOutTheTimeout) {
  const EndCase& c = GetParam();
  const UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.valid());
  const DWORD start = ::GetTickCount();
  // The scripted start issues nothing on the handle; the pipe's own end stands in for a device.
  const IoResult result =
      OverlappedTransfer(server_.get(), event.get(), 3000, [&](OVERLAPPED* overlapped) {
        if (c.pending) {
          overlapped->Internal = static_cast<ULONG_PTR>(c.ntStatus);
          ::SetEvent(overlapped->hEvent);
          ::SetLastError(ERROR_IO_PENDING);
        } else {
          ::SetLastError(c.error);
        }
        return FALSE;
      });
  EXPECT_EQ(result.status, c.status) << static_cast<int>(result.status);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_LT(::GetTickCount() - start, 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TransferEnds,
    ::testing::Values(
        // The errors of a device that has been unplugged, when the call is made or while the
        // transfer waits.
        EndCase{"NotConnectedAtOnce", false, ERROR_DEVICE_NOT_CONNECTED, 0, IoStatus::Gone},
        EndCase{"GeneralFailureAtOnce", false, ERROR_GEN_FAILURE, 0, IoStatus::Gone},
        EndCase{"BadCommandAtOnce", false, ERROR_BAD_COMMAND, 0, IoStatus::Gone},
        EndCase{"NotConnectedWhileWaiting", true, 0, static_cast<LONG>(0xC000009D), IoStatus::Gone},
        EndCase{"UnsuccessfulWhileWaiting", true, 0, static_cast<LONG>(0xC0000001), IoStatus::Gone},
        EndCase{"CancelledByTheRemovalWhileWaiting", true, 0, static_cast<LONG>(0xC0000120),
                IoStatus::Gone},
        // Other failures say nothing of the device having gone.
        EndCase{"AccessDeniedAtOnce", false, ERROR_ACCESS_DENIED, 0, IoStatus::Failed},
        EndCase{"BrokenPipeWhileWaiting", true, 0, static_cast<LONG>(0xC000014B),
                IoStatus::Aborted},
        // A start that fails without an error code counts as a completed transfer, at once.
        EndCase{"NoErrorCodeCountsAsCompleted", false, ERROR_SUCCESS, 0, IoStatus::Completed}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PipeDeviceTest, ANonHidHandleHasNoAttributes) {
  EXPECT_FALSE(device_->GetAttributes().has_value());
}

TEST(Win32DeviceServicesTest, APathThatDoesNotExistDoesNotOpen) {
  Win32DeviceServices services;
  EXPECT_EQ(services.Open("\\\\.\\pipe\\padwright-nobody-listens"), nullptr);
  EXPECT_EQ(services.Open("\\\\?\\hid#vid_0416&pid_a316#0#{00000000-0000-0000-0000-000000000000}"),
            nullptr);
}

// An open that fails says why, in the system's code and words.
TEST(Win32DeviceServicesTest, AnOpenThatFailsTellsTheSystemsReason) {
  Win32DeviceServices services;
  const OpenResult missing = services.OpenInterface("\\\\.\\pipe\\padwright-nobody-listens");
  EXPECT_EQ(missing.connection, nullptr);
  EXPECT_EQ(missing.error.code, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.error.text.empty());
  EXPECT_NE(missing.error.text.back(), '\n');
}

// The described list is the plain list, interface for interface, in the same order; a port,
// where one is learnt, is a location and never an interface path.
TEST(Win32DeviceServicesTest, TheDescribedListIsThePlainListWithPorts) {
  Win32DeviceServices services;
  const std::vector<std::string> paths = services.ListHidInterfaces();
  const std::vector<HidInterface> described = services.DescribeHidInterfaces();
  ASSERT_EQ(described.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(described[i].path, paths[i]);
    EXPECT_FALSE(described[i].identity.has_value()) << "only an open interface tells";
    EXPECT_EQ(described[i].port.find('\0'), std::string::npos) << described[i].port;
    EXPECT_NE(described[i].port, described[i].path);
  }
}

TEST(UsbLocationTest, OnlyAUsbDeviceItselfHasThePort) {
  struct Case {
    const char* instanceId;
    bool usbDevice;
  };
  const Case cases[] = {
      {"USB\\VID_0416&PID_A316\\6&2C1A4F&0&2", true},
      {"usb\\vid_0416&pid_7390\\5&1&0&3", true},
      // An interface of a composite device: its parent is the device with the port.
      {"USB\\VID_0416&PID_7390&MI_00\\7&3A1&0&0000", false},
      {"USB\\ROOT_HUB30\\4&1D&0&0", false},
      {"HID\\VID_0416&PID_A316\\7&1&0&0000", false},
      // Wine's own bus and Bluetooth: no USB device above, so no port.
      {"WINEBUS\\VID_0416&PID_A316\\0&0000&0", false},
      {"BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C\\8&1", false},
      {"USB\\", false},
      {"USB", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsUsbDeviceInstance(c.instanceId), c.usbDevice) << c.instanceId;
}

TEST(UsbLocationTest, ThePortIsTheFirstLocationPathElseTheLocationInformation) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view paths;
    std::string_view information;
    std::string port;
  };
  const Case cases[] = {
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)\0ACPI(_SB_)#ACPI(PCI0)\0\0"sv,
       "Port_#0003.Hub_#0002\0"sv, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"},
      {""sv, "Port_#0003.Hub_#0002\0"sv, "Port_#0003.Hub_#0002"},
      {"\0\0"sv, "Port_#0001.Hub_#0001"sv, "Port_#0001.Hub_#0001"},
      {""sv, ""sv, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PortFromLocation(c.paths, c.information), c.port);
}

TEST(Win32DeviceServicesTest, TheClockIsTheTickCountAndSleepBlocks) {
  Win32DeviceServices services;
  const std::uint32_t before = services.TickCount();
  services.Sleep(100);
  const std::uint32_t spent = services.TickCount() - before;
  EXPECT_GE(spent, 84u);
  EXPECT_LT(spent, 1000u);
}

TEST(Win32DeviceServicesTest, NotificationsNeedTheWindowAndRegisterForIt) {
  Win32DeviceServices services;
  EXPECT_EQ(services.RegisterForNotifications(), nullptr);

  HWND window = ::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  {
    Win32DeviceServices withWindow(window);
    std::unique_ptr<DeviceNotifications> registration = withWindow.RegisterForNotifications();
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->PollFd(), -1);
    EXPECT_TRUE(registration->TakePending().empty());
  }
  ::DestroyWindow(window);
}

TEST(Win32DeviceServicesTest, TheHidClassGuidIsTheOneOfHidInterfaces) {
  const GUID guid = HidInterfaceGuid();
  // {4D1E55B2-F16F-11CF-88CB-001111000030}
  EXPECT_EQ(guid.Data1, 0x4D1E55B2u);
  EXPECT_EQ(guid.Data2, 0xF16F);
  EXPECT_EQ(guid.Data3, 0x11CF);
}

// WM_DEVICECHANGE as the wizard sees it.
TEST(DeviceEventFromMessageTest, ReadsCodeTypeAndPath) {
  struct Interface {
    DEV_BROADCAST_DEVICEINTERFACE_A header;
    char rest[128];
  } arrival{};
  const char path[] =
      "\\\\?\\HID#VID_0416&PID_A316#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  static_assert(sizeof(path) < sizeof(arrival.rest));
  arrival.header.dbcc_size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + sizeof(path);
  arrival.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(arrival.header.dbcc_name, path, sizeof(path));

  DEV_BROADCAST_HDR volume{};
  volume.dbch_size = sizeof(volume);
  volume.dbch_devicetype = DBT_DEVTYP_VOLUME;

  // A code without a broadcast header: lParam is not a pointer and must not be read.
  const LPARAM notAHeader = 0x1;

  struct Case {
    WPARAM code;
    LPARAM lParam;
    DeviceChange change;
    DeviceClass deviceClass;
    std::string path;
  };
  const Case cases[] = {
      {DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival), DeviceChange::Arrived,
       DeviceClass::HidInterface, path},
      {DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&arrival), DeviceChange::Removed,
       DeviceClass::HidInterface, path},
      {DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&volume), DeviceChange::Removed,
       DeviceClass::Other, ""},
      {DBT_DEVNODES_CHANGED, notAHeader, DeviceChange::Other, DeviceClass::Other, ""},
      {DBT_CONFIGCHANGED, notAHeader, DeviceChange::Other, DeviceClass::Other, ""},
  };
  for (const Case& c : cases) {
    const DeviceEvent event = DeviceEventFromMessage(c.code, c.lParam);
    EXPECT_EQ(event.change, c.change) << c.code;
    EXPECT_EQ(event.deviceClass, c.deviceClass) << c.code;
    EXPECT_EQ(event.path, c.path) << c.code;
  }
}

}  // namespace
}  // namespace padwright::win32
