// The Windows device services on a named pipe standing in for a HID interface: CreateFileA with
// the services' own flags opens a pipe as it opens a device, and the pipe's message mode keeps
// report boundaries, so the overlapped transfers, their time-outs and cancellation are tested on
// the real calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <dbt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "hid/HidDiscovery.h"
#include "hid/win32/RemovalWatch.h"
#include "hid/win32/UsbLocation.h"
#include "hid/win32/Win32DeviceServices.h"
#include "tests/support/PrintByName.h"
#include "tests/win32/InterfaceNotice.h"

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
    // Two instances at most: a device opened again (after a removal that did not happen) takes
    // the second.
    server_ = UniqueHandle(::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                              2, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server_.valid());
    device_ = services_.Open(name_);
    ASSERT_NE(device_, nullptr);
  }

  // The handle notice about the open device, as the system sends it to the removal watch.
  DEV_BROADCAST_HANDLE HandleNotice() {
    DEV_BROADCAST_HANDLE notice{};
    notice.dbch_size = sizeof(notice);
    notice.dbch_devicetype = DBT_DEVTYP_HANDLE;
    notice.dbch_handle = NativeHandleOf(*device_);
    notice.dbch_hdevnotify = HandleNotificationOf(*device_);
    EXPECT_NE(notice.dbch_handle, nullptr);
    EXPECT_NE(notice.dbch_hdevnotify, nullptr) << "no handle registration";
    return notice;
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

// A write the device does not take (a pipe without a buffer that nobody reads) is waited for a
// whole second, whatever slice the caller asks for, and then counts as failed, never as not
// sent: the device may have taken it just as it was cancelled, and a caller that sent it again
// would have the loader write the chunk twice.
TEST(Win32DeviceServicesTest, AWriteNotTakenIsWaitedForAndThenFailsInsteadOfTimingOut) {
  const std::string name =
      "\\\\.\\pipe\\padwright-unread-" + std::to_string(::GetCurrentProcessId());
  const UniqueHandle server(::CreateNamedPipeA(
      name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
      0, 0, nullptr));
  ASSERT_TRUE(server.valid());
  Win32DeviceServices services;
  const std::unique_ptr<HidConnection> device = services.Open(name);
  ASSERT_NE(device, nullptr);
  const DWORD start = ::GetTickCount();
  const IoResult written = device->Write(NumberedReport(9), 100);
  const DWORD spent = ::GetTickCount() - start;
  EXPECT_EQ(written.status, IoStatus::Aborted);
  EXPECT_FALSE(written.osReason.empty());
  EXPECT_GE(spent, 980u);
  EXPECT_LT(spent, 3000u);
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

// The pipe's only instance closed: its transfers fail with a broken pipe, a reason that is not a
// removal's, but its path names nothing any more. That is a device gone, whatever notice comes
// or does not (some systems fail a torn-down device's transfers with a general error first).
TEST_F(PipeDeviceTest, ADeviceWhosePathHasGoneIsGoneAtOnceWithoutANotice) {
  server_.Reset();
  Report buffer{};
  const DWORD start = ::GetTickCount();
  const IoResult read = device_->Read(buffer, 3000);
  EXPECT_EQ(read.status, IoStatus::Gone);
  EXPECT_FALSE(read.osReason.empty());
  EXPECT_LT(::GetTickCount() - start, 2000u);
  const IoResult write = device_->Write(NumberedReport(0), 1000);
  EXPECT_EQ(write.status, IoStatus::Gone);
}

using win32test::InterfaceNotice;
using win32test::NoticeFor;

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

// One program at a time per interface: while one has it open for the transfers, a second one
// (here a second set of services) is told it is in use and opens nothing, however it spells the
// path.
TEST_F(PipeDeviceTest, ASecondProgramFindsTheOpenInterfaceInUse) {
  Win32DeviceServices second;
  for (const std::string& spelling : {name_, Upper(name_), "\\\\?\\" + name_.substr(4)}) {
    const OpenResult refused = second.OpenInterface(spelling);
    EXPECT_EQ(refused.connection, nullptr) << spelling;
    EXPECT_EQ(refused.error.code, ERROR_BUSY) << spelling;
    EXPECT_EQ(refused.error.text, "in use by another Padwright") << spelling;
    EXPECT_NE(refused.error.remedy.find("another Padwright window"), std::string::npos);
  }
  EXPECT_NE(InterfaceClaimName("\\\\?\\hid#a"), InterfaceClaimName("\\\\?\\hid#b"));
}

// Which notices the watch takes for the watched device's removal, and what its listener hears.
TEST(RemovalWatchTest, OnlyTheRemovalOfTheWatchedPathOrHandleRegistrationSetsItsEvent) {
  const std::string path =
      "\\\\?\\hid#vid_0416&pid_a316#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const InterfaceNotice same = NoticeFor(path);
  const InterfaceNotice upper = NoticeFor(Upper(path));
  const InterfaceNotice other =
      NoticeFor("\\\\?\\hid#vid_046d&pid_c52b#7&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
  // The path in UTF-16, as wine hands it to a window registered with the 8-bit call.
  struct {
    DEV_BROADCAST_DEVICEINTERFACE_W header;
    wchar_t rest[260];
  } wide{};
  const std::wstring widePath(path.begin(), path.end());
  wide.header.dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                             (widePath.size() + 1) * sizeof(wchar_t));
  wide.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(wide.header.dbcc_name, widePath.c_str(), (widePath.size() + 1) * sizeof(wchar_t));
  const InterfaceNotice noPath = NoticeFor("");
  // Any handle will do for the device's.
  const auto file = std::make_shared<DeviceFile>(
      path, UniqueHandle(::CreateEventA(nullptr, TRUE, FALSE, nullptr)));
  DEV_BROADCAST_HDR volume{};
  volume.dbch_size = sizeof(volume);
  volume.dbch_devicetype = DBT_DEVTYP_VOLUME;

  enum class Registration { None, Own, Other };
  struct Case {
    const char* what;
    WPARAM code;
    const void* header;  // nullptr with a registration: a handle notice of the device's handle
    Registration registration;
    bool gone;
  };
  const Case cases[] = {
      {"removal of the path", DBT_DEVICEREMOVECOMPLETE, &same, Registration::None, true},
      {"removal of the path in capitals", DBT_DEVICEREMOVECOMPLETE, &upper, Registration::None,
       true},
      {"removal of the path in UTF-16", DBT_DEVICEREMOVECOMPLETE, &wide, Registration::None, true},
      {"removal pending of the path", DBT_DEVICEREMOVEPENDING, &same, Registration::None, true},
      {"removal through the handle's registration", DBT_DEVICEREMOVECOMPLETE, nullptr,
       Registration::Own, true},
      {"removal of the same handle value under another registration (a handle used again)",
       DBT_DEVICEREMOVECOMPLETE, nullptr, Registration::Other, false},
      {"removal of another path", DBT_DEVICEREMOVECOMPLETE, &other, Registration::None, false},
      {"removal without a path", DBT_DEVICEREMOVECOMPLETE, &noPath, Registration::None, false},
      {"removal of a volume", DBT_DEVICEREMOVECOMPLETE, &volume, Registration::None, false},
      {"arrival of the path", DBT_DEVICEARRIVAL, &same, Registration::None, false},
      {"a query whether it may go", DBT_DEVICEQUERYREMOVE, &same, Registration::None, false},
      {"nodes changed", DBT_DEVNODES_CHANGED, nullptr, Registration::None, false},
  };
  std::vector<std::string> heard;
  const auto watch =
      std::make_shared<RemovalWatch>([&heard](const std::string& gone) { heard.push_back(gone); });
  ASSERT_NE(watch->window(), nullptr);
  for (const Case& c : cases) {
    heard.clear();
    const std::unique_ptr<RemovalWatch::Entry> entry = RemovalWatch::Watch(watch, file);
    ASSERT_NE(entry, nullptr);
    DEV_BROADCAST_HANDLE ofHandle{};
    ofHandle.dbch_size = sizeof(ofHandle);
    ofHandle.dbch_devicetype = DBT_DEVTYP_HANDLE;
    ofHandle.dbch_handle = file->current();
    const void* header = c.header;
    if (c.registration != Registration::None) {
      ASSERT_NE(entry->handleNotification(), nullptr) << "no handle registration";
      ofHandle.dbch_hdevnotify = c.registration == Registration::Own
                                     ? entry->handleNotification()
                                     : reinterpret_cast<HDEVNOTIFY>(static_cast<ULONG_PTR>(0xbad0));
      header = &ofHandle;
    }
    // Sent from this thread to the watch's: handled before SendMessage returns.
    ::SendMessageA(watch->window(), WM_DEVICECHANGE, c.code, reinterpret_cast<LPARAM>(header));
    EXPECT_EQ(::WaitForSingleObject(entry->gone(), 0) == WAIT_OBJECT_0, c.gone) << c.what;
    // Told once, with the path, however many notices come.
    ::SendMessageA(watch->window(), WM_DEVICECHANGE, c.code, reinterpret_cast<LPARAM>(header));
    EXPECT_EQ(heard, c.gone ? std::vector<std::string>{path} : std::vector<std::string>{})
        << c.what;
  }
  // A notice for a device no longer watched reaches nothing.
  heard.clear();
  ::SendMessageA(watch->window(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(&same));
  EXPECT_TRUE(heard.empty());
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
  // A transfer that failed says why, in the system's words.
  if (c.status == IoStatus::Failed || c.status == IoStatus::Aborted) {
    EXPECT_FALSE(result.osReason.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TransferEnds,
    ::testing::Values(
        // Only the HID class's own word for a device that has gone counts as gone, when the call
        // is made or while the transfer waits.
        EndCase{"NotConnectedAtOnce", false, ERROR_DEVICE_NOT_CONNECTED, 0, IoStatus::Gone},
        EndCase{"NotConnectedWhileWaiting", true, 0, static_cast<LONG>(0xC000009D), IoStatus::Gone},
        // A device that is still there can fail a transfer too (a stalled report, a request it
        // does not take): a failed transfer, with the system's reason, not a removal.
        EndCase{"GeneralFailureAtOnce", false, ERROR_GEN_FAILURE, 0, IoStatus::Failed},
        EndCase{"BadCommandAtOnce", false, ERROR_BAD_COMMAND, 0, IoStatus::Failed},
        EndCase{"AccessDeniedAtOnce", false, ERROR_ACCESS_DENIED, 0, IoStatus::Failed},
        EndCase{"UnsuccessfulWhileWaiting", true, 0, static_cast<LONG>(0xC0000001),
                IoStatus::Aborted},
        EndCase{"CancelledWhileWaiting", true, 0, static_cast<LONG>(0xC0000120), IoStatus::Aborted},
        EndCase{"BrokenPipeWhileWaiting", true, 0, static_cast<LONG>(0xC000014B),
                IoStatus::Aborted},
        // A start that fails without an error code counts as a completed transfer, at once.
        EndCase{"NoErrorCodeCountsAsCompleted", false, ERROR_SUCCESS, 0, IoStatus::Completed}),
    [](const auto& p) { return std::string(p.param.name); });

// A transfer that fails while the system's notice of the device's removal has come is a removal,
// whatever the error.
TEST_F(PipeDeviceTest, AFailureAfterTheRemovalNoticeIsARemoval) {
  const UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const UniqueHandle gone(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.valid() && gone.valid());
  const IoResult result = OverlappedTransfer(
      server_.get(), event.get(), 3000,
      [&](OVERLAPPED* overlapped) {
        // The device is torn down: the transfer fails, and the notice follows a moment later.
        overlapped->Internal = static_cast<ULONG_PTR>(0xC0000001);
        ::SetEvent(overlapped->hEvent);
        ::SetEvent(gone.get());
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
      },
      gone.get());
  EXPECT_EQ(result.status, IoStatus::Gone) << static_cast<int>(result.status);
}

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

// The identity an interface path names, for a device that cannot be opened at all.
TEST(Win32DeviceServicesTest, TheIdentityIsReadFromThePath) {
  struct Case {
    const char* path;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> identity;
  };
  const Case cases[] = {
      {"\\\\?\\hid#vid_0416&pid_a316#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
       std::pair<std::uint16_t, std::uint16_t>{0x0416, 0xA316}},
      {"\\\\?\\HID#VID_046D&PID_C52B&MI_01#8&2b1e7f&0&0000#{4d1e55b2}",
       std::pair<std::uint16_t, std::uint16_t>{0x046D, 0xC52B}},
      {"\\\\?\\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002046d_pid&b342#9&1", {}},
      {"\\\\?\\hid#vid_04g6&pid_a316#1", {}},
      {"\\\\?\\hid#vid_0416#1", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::optional<HidAttributes> identity = IdentityFromInterfacePath(c.path);
    ASSERT_EQ(identity.has_value(), c.identity.has_value()) << c.path;
    if (!identity) continue;
    EXPECT_EQ(identity->vendorId, c.identity->first) << c.path;
    EXPECT_EQ(identity->productId, c.identity->second) << c.path;
  }
}

// A device that refuses even an open without access (a filter driver hides it from this
// program) tells that another program hides it, not only that access was denied.
TEST(Win32DeviceServicesTest, AnInterfaceRefusedEvenWithoutAccessIsSaidToBeHidden) {
  char windows[MAX_PATH] = {};
  ASSERT_NE(::GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  // A folder opened as a file is refused with and without access, as a hidden device is.
  ASSERT_EQ(::CreateFileA(windows, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr),
            INVALID_HANDLE_VALUE);
  Win32DeviceServices services;
  const OpenResult hidden = services.OpenInterface(windows);
  EXPECT_EQ(hidden.connection, nullptr);
  EXPECT_NE(hidden.error.remedy.find("another program hides the pad"), std::string::npos)
      << hidden.error.remedy;
  const OpenResult missing = services.OpenInterface("\\\\.\\pipe\\padwright-nobody-listens");
  EXPECT_EQ(missing.error.remedy.find("hides"), std::string::npos) << "gone is not hidden";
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
    EXPECT_EQ(described[i].port.find('\0'), std::string::npos) << described[i].port;
    EXPECT_NE(described[i].port, described[i].path);
  }
}

// Interfaces as the system lists them, played by files that another program holds: the
// identity of each is learnt without read or write access, so an interface that cannot be opened
// for the transfers still tells what it is.
class HeldInterfacesTest : public ::testing::Test {
 protected:
  struct Interface {
    std::string path;
    HidAttributes identity;
    std::string port;
  };

  void SetUp() override {
    char directory[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, directory);
    const std::string base =
        directory + ("padwright-held-" + std::to_string(::GetCurrentProcessId()) + "-");
    // A keyboard that Windows keeps for itself (an inbound pipe: no read access; a few instances,
    // since each look connects one), a loader and a pad that another program holds exclusively,
    // and a loader nobody holds.
    keyboard_ =
        "\\\\.\\pipe\\padwright-held-" + std::to_string(::GetCurrentProcessId()) + "-keyboard";
    for (int i = 0; i < 4; ++i) {
      UniqueHandle instance(::CreateNamedPipeA(keyboard_.c_str(), PIPE_ACCESS_INBOUND,
                                               PIPE_TYPE_MESSAGE | PIPE_WAIT, 4, 4096, 4096, 0,
                                               nullptr));
      ASSERT_TRUE(instance.valid());
      holders_.push_back(std::move(instance));
    }
    heldLoader_ = base + "loader-held";
    heldPad_ = base + "pad-held";
    freeLoader_ = base + "loader-free";
    for (const std::string& path : {heldLoader_, heldPad_, freeLoader_}) {
      UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(file.valid()) << path;
      // Another program keeps the held ones open, sharing nothing.
      if (path != freeLoader_) holders_.push_back(std::move(file));
    }
  }

  void TearDown() override {
    holders_.clear();
    for (const std::string& path : {heldLoader_, heldPad_, freeLoader_})
      ::DeleteFileA(path.c_str());
  }

  // The services on these interfaces; `present` says which are there, in that order.
  Win32DeviceServices Services(const std::vector<Interface>& present) {
    HidSystemCalls calls;
    calls.listInterfaces = [present](bool withPorts) {
      std::vector<HidInterface> list;
      for (const Interface& i : present) list.push_back({i.path, {}, withPorts ? i.port : ""});
      return list;
    };
    calls.attributes = [this, present](HANDLE file, const std::string& path) {
      ++attributeReads_;
      std::optional<HidAttributes> found;
      if (file == nullptr || file == INVALID_HANDLE_VALUE) return found;
      for (const Interface& i : present) {
        if (i.path == path) found = i.identity;
      }
      return found;
    };
    return Win32DeviceServices(nullptr, calls);
  }

  static constexpr HidAttributes kLoader{0x0416, 0xA316, 0x0100};
  static constexpr HidAttributes kPad{0x0416, 0x7390, 0x0100};
  static constexpr HidAttributes kKeyboard{0x046D, 0xC52B, 0x1201};

  std::string keyboard_;
  std::string heldLoader_;
  std::string heldPad_;
  std::string freeLoader_;
  std::vector<UniqueHandle> holders_;
  int attributeReads_ = 0;
};

// A pad hidden from this program (not even an open without access succeeds) still counts as
// there: its path names its identity.
TEST_F(HeldInterfacesTest, AHiddenPadIsKnownByItsPathAndCountsAsPresent) {
  const std::string hidden =
      "\\\\?\\hid#vid_0416&pid_7390#padwright-hidden#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  Win32DeviceServices services = Services({{hidden, kPad, ""}, {keyboard_, kKeyboard, ""}});
  const std::vector<HidInterface> described = services.DescribeHidInterfaces();
  ASSERT_EQ(described.size(), 2u);
  ASSERT_TRUE(described[0].identity.has_value());
  EXPECT_EQ(described[0].identity->vendorId, kPad.vendorId);
  EXPECT_EQ(described[0].identity->productId, kPad.productId);
  EXPECT_TRUE(HidDevicePresent(services, kPad.vendorId, kPad.productId));
  EXPECT_FALSE(HidDevicePresent(services, kLoader.vendorId, kLoader.productId));
}

TEST_F(HeldInterfacesTest, EachIdentityIsLearntEvenWhereNoTransferCanOpenIt) {
  Win32DeviceServices services = Services({{keyboard_, kKeyboard, "Port_#0001.Hub_#0001"},
                                           {heldLoader_, kLoader, "Port_#0002.Hub_#0001"},
                                           {heldPad_, kPad, "Port_#0003.Hub_#0001"}});
  const std::vector<HidInterface> described = services.DescribeHidInterfaces();
  ASSERT_EQ(described.size(), 3u);
  for (const HidInterface& i : described) {
    ASSERT_TRUE(i.identity.has_value()) << i.path;
    EXPECT_FALSE(i.port.empty());
  }
  EXPECT_EQ(described[0].identity->productId, kKeyboard.productId);
  EXPECT_EQ(described[1].identity->productId, kLoader.productId);
  EXPECT_EQ(described[2].identity->productId, kPad.productId);
}

// A loader another program holds is reported, with the system's reason and what to do on
// Windows; a loader Windows refuses access to, too.
TEST_F(HeldInterfacesTest, ALoaderThatCannotBeOpenedIsReportedWithItsRemedy) {
  struct Case {
    const char* what;
    std::string path;
    DWORD error;
  };
  const Case cases[] = {{"held by another program", heldLoader_, ERROR_SHARING_VIOLATION},
                        {"access refused", keyboard_, ERROR_ACCESS_DENIED}};
  for (const Case& c : cases) {
    Win32DeviceServices services = Services({{freeLoader_, kPad, "1"}, {c.path, kLoader, "2"}});
    const Discovery found = LocateHidDevice(services, kLoader.vendorId, kLoader.productId);
    EXPECT_EQ(found.connection, nullptr) << c.what;
    ASSERT_TRUE(found.inaccessible.has_value()) << c.what;
    EXPECT_EQ(found.inaccessible->where.path, c.path) << c.what;
    EXPECT_EQ(found.inaccessible->error.code, static_cast<int>(c.error)) << c.what;
    EXPECT_FALSE(found.inaccessible->error.text.empty()) << c.what;
    EXPECT_FALSE(found.inaccessible->error.remedy.empty()) << c.what;
  }
  // One nobody holds opens; the others are opened only once they match.
  Win32DeviceServices services =
      Services({{heldPad_, kPad, "1"}, {heldLoader_, kLoader, "2"}, {freeLoader_, kLoader, "3"}});
  const Discovery found = LocateHidDevice(services, kLoader.vendorId, kLoader.productId);
  EXPECT_NE(found.connection, nullptr);
  EXPECT_EQ(found.where.path, freeLoader_);
}

// The judgement after an update: a pad back on its port counts although another program has
// already taken it.
TEST_F(HeldInterfacesTest, APadBackThatCannotBeOpenedCountsAsBack) {
  Win32DeviceServices services = Services(
      {{heldLoader_, kLoader, "Port_#0002.Hub_#0001"}, {heldPad_, kPad, "Port_#0003.Hub_#0001"}});
  EXPECT_TRUE(HidDevicePresent(services, kPad.vendorId, kPad.productId));
  EXPECT_TRUE(HidDevicePresent(services, kPad.vendorId, kPad.productId,
                               DeviceSelector{"Port_#0003.Hub_#0001", {}}));
  EXPECT_FALSE(HidDevicePresent(services, kPad.vendorId, kPad.productId,
                                DeviceSelector{"Port_#0002.Hub_#0001", {}}));
}

// The system asks whether the open device may go ("Safely remove", a driver update): the
// services let go of it when no transfer is under way, and take it again when the removal did not
// happen; while transfers go on, they say no.
TEST_F(PipeDeviceTest, ASystemRequestToRemoveTheIdleDeviceReleasesItUntilTheRemovalFails) {
  HWND watch = services_.removalWindow();
  ASSERT_NE(watch, nullptr);
  const DEV_BROADCAST_HANDLE notice = HandleNotice();
  EXPECT_EQ(::SendMessageA(watch, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                           reinterpret_cast<LPARAM>(&notice)),
            TRUE);
  // Let go: the device's side sees its client gone, and transfers end as a removal.
  DWORD waiting = 0;
  EXPECT_FALSE(::PeekNamedPipe(server_.get(), nullptr, 0, nullptr, &waiting, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(device_->Write(NumberedReport(1), 1000).status, IoStatus::Gone);

  // The removal failed: the device is taken again (the pipe's next instance stands in for it).
  const UniqueHandle again(::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                              2, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(again.valid());
  ::SendMessageA(watch, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVEFAILED,
                 reinterpret_cast<LPARAM>(&notice));
  EXPECT_EQ(device_->Write(NumberedReport(2), 1000).status, IoStatus::Completed);
  Report received{};
  DWORD read = 0;
  ASSERT_TRUE(::ReadFile(again.get(), received.data(), received.size(), &read, nullptr));
  EXPECT_EQ(received, NumberedReport(2));
}

// While a run is under way, also between its transfers (the close question is up, a menu is
// open), the request is refused; once it is over, the idle device is let go.
TEST_F(PipeDeviceTest, ASystemRequestToRemoveTheDeviceIsRefusedWhileARunIsUnderWay) {
  HWND watch = services_.removalWindow();
  ASSERT_NE(watch, nullptr);
  const DEV_BROADCAST_HANDLE notice = HandleNotice();
  const auto ask = [&] {
    return ::SendMessageA(watch, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                          reinterpret_cast<LPARAM>(&notice));
  };
  services_.SetRunUnderWay(true);
  EXPECT_EQ(ask(), BROADCAST_QUERY_DENY) << "no transfer for long, but the run goes on";
  EXPECT_EQ(device_->Write(NumberedReport(2), 1000).status, IoStatus::Completed);
  services_.SetRunUnderWay(false);
  ::Sleep(RemovalWatch::kInUseMs + 100);
  EXPECT_EQ(ask(), TRUE);
  EXPECT_EQ(device_->Write(NumberedReport(3), 1000).status, IoStatus::Gone);
}

TEST_F(PipeDeviceTest, ASystemRequestToRemoveTheDeviceInUseIsRefused) {
  HWND watch = services_.removalWindow();
  const DEV_BROADCAST_HANDLE notice = HandleNotice();
  // A transfer waits for its report meanwhile (the request comes from the system's thread).
  LRESULT answer = 0;
  std::thread system([&] {
    ::Sleep(150);
    answer = ::SendMessageA(watch, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                            reinterpret_cast<LPARAM>(&notice));
    DeviceSends(NumberedReport(5));
  });
  Report buffer{};
  const IoResult read = device_->Read(buffer, 3000);
  system.join();
  EXPECT_EQ(answer, BROADCAST_QUERY_DENY);
  EXPECT_EQ(read.status, IoStatus::Completed);
  // Just after a transfer, too: an update goes on between its transfers.
  EXPECT_EQ(::SendMessageA(watch, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE,
                           reinterpret_cast<LPARAM>(&notice)),
            BROADCAST_QUERY_DENY);
  EXPECT_EQ(device_->Write(NumberedReport(6), 1000).status, IoStatus::Completed);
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

  // A handle notice reaches the main window only for another program's handle.
  DEV_BROADCAST_HANDLE handle{};
  handle.dbch_size = sizeof(handle);
  handle.dbch_devicetype = DBT_DEVTYP_HANDLE;
  handle.dbch_handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1f4));
  // The path in UTF-16, as wine hands it to a window registered with the 8-bit call.
  struct {
    DEV_BROADCAST_DEVICEINTERFACE_W header;
    wchar_t rest[128];
  } wide{};
  const std::string narrow(path);
  const std::wstring widePath(narrow.begin(), narrow.end());
  wide.header.dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                             (widePath.size() + 1) * sizeof(wchar_t));
  wide.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(wide.header.dbcc_name, widePath.c_str(), (widePath.size() + 1) * sizeof(wchar_t));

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
      {DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&wide), DeviceChange::Removed,
       DeviceClass::HidInterface, path},
      {DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&handle), DeviceChange::Other,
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
