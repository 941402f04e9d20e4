// Emulated hidraw interfaces behind real /dev/hidrawN nodes, with sysfs, libudev enumeration and
// uevents, built on umockdev. The test process must run with libumockdev-preload.so.0 in
// LD_PRELOAD; the ctest entries set that up.
//
// Each plugged interface gets a pseudo-terminal for its node (poll() on the program's file
// descriptor sees that) and an ioctl handler on umockdev's worker thread that answers the
// program's write(), read() and ioctl() calls one call at a time, so report boundaries hold.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hid/DeviceServices.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace padwright::testing {

// Well above the nodes a real machine has, so that a node gone from the testbed does not fall
// through to a real one of the same name.
inline constexpr unsigned kFirstHidrawNumber = 100;

struct HidrawDeviceSetup {
  HidrawDeviceSetup(std::uint16_t vid, std::uint16_t pid) : vendorId(vid), productId(pid) {}
  HidrawDeviceSetup& Number(unsigned n) {
    number = n;
    return *this;
  }
  HidrawDeviceSetup& FailRawInfo() {
    rawInfoFails = true;
    return *this;
  }
  HidrawDeviceSetup& NoHidId() {
    withHidId = false;
    return *this;
  }

  std::uint16_t vendorId;
  std::uint16_t productId;
  // N of /dev/hidrawN; by default one above every number the testbed has used, starting at
  // kFirstHidrawNumber. A number is never handed out twice in one testbed.
  std::optional<unsigned> number;
  // HIDIOCGRAWINFO answers EINVAL, so the identity can only come from udev.
  bool rawInfoFails = false;
  // The parent hid device carries the HID_ID property.
  bool withHidId = true;
};

// A file descriptor owned by the testbed.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept;
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Reset(); }

  int get() const { return fd_; }
  void Reset();

 private:
  int fd_ = -1;
};

// One emulated hidraw interface. The program side runs on the test's threads, the device side on
// umockdev's worker thread; every member is safe to call from either.
class EmulatedHidraw {
 public:
  // Sees each report the program writes (report ID first), on umockdev's worker thread; it may
  // queue input reports.
  using WriteHandler = std::function<void(EmulatedHidraw&, std::span<const std::uint8_t>)>;

  EmulatedHidraw(HidrawDeviceSetup setup, unsigned number, WriteHandler onWrite);
  ~EmulatedHidraw();
  EmulatedHidraw(const EmulatedHidraw&) = delete;
  EmulatedHidraw& operator=(const EmulatedHidraw&) = delete;

  const HidrawDeviceSetup& setup() const { return setup_; }
  unsigned number() const { return number_; }
  const std::string& devnode() const { return devnode_; }
  // The hidraw class device in sysfs (inside the testbed, without its root).
  const std::string& syspath() const { return syspaths_.front(); }

  // Queues an input report as the kernel hands it to read(): without a report ID.
  void QueueInput(std::span<const std::uint8_t> bytes);
  // Queues a report given with its report ID 0 in front; the ID is dropped on the way.
  void QueueReport(const Report& report);

  // The next `count` writes fail with EAGAIN; a negative count refuses every write.
  void RefuseWrites(int count);

  // Every write() that reached the device, one entry per call, in order.
  std::vector<std::vector<std::uint8_t>> Writes() const;
  std::size_t PendingInput() const;
  bool plugged() const;

 private:
  friend class HidrawTestbed;

  static int OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  void HandleIoctl(UMockdevIoctlClient* client);
  void HandleRead(UMockdevIoctlClient* client);
  void HandleWrite(UMockdevIoctlClient* client);

  // Opens the pseudo-terminal behind the node; returns the name of its terminal side.
  std::string OpenTerminal();
  // The device is gone: the terminal hangs up, so pollers see POLLHUP; calls fail from now on.
  void MarkUnplugged();

  const HidrawDeviceSetup setup_;
  const unsigned number_;
  const std::string devnode_;
  const WriteHandler onWrite_;
  UMockdevIoctlBase* handler_ = nullptr;
  // hidraw, hid, USB interface, USB device: children first.
  std::vector<std::string> syspaths_;

  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> input_;
  std::vector<std::vector<std::uint8_t>> writes_;
  int refuseWrites_ = 0;
  bool plugged_ = false;
  // The controlling side writes one byte per queued report, so that the node polls readable
  // exactly while reports are queued; the terminal side is where the device takes it back.
  OwnedFd controller_;
  OwnedFd terminal_;
};

class HidrawTestbed {
 public:
  // Throws std::runtime_error when the process does not run under the umockdev preload library.
  HidrawTestbed();
  ~HidrawTestbed();
  HidrawTestbed(const HidrawTestbed&) = delete;
  HidrawTestbed& operator=(const HidrawTestbed&) = delete;

  // Adds the interface with its USB device, USB interface and hid parent, and sends the "add"
  // uevents, parents first. The node exists before its uevent goes out.
  EmulatedHidraw& Plug(const HidrawDeviceSetup& setup, EmulatedHidraw::WriteHandler onWrite = {});

  // Pulls the device out: the node hangs up, then "remove" uevents go out (children first) and
  // the sysfs entries and the node disappear. An open descriptor keeps getting errors.
  void Unplug(EmulatedHidraw& device);

  // Sends a uevent with any action for the interface.
  void SendUevent(const EmulatedHidraw& device, const std::string& action);

  std::string rootDir() const;

 private:
  UMockdevTestbed* testbed_ = nullptr;
  std::vector<std::unique_ptr<EmulatedHidraw>> devices_;
  std::vector<unsigned> usedNumbers_;
  unsigned nextNumber_ = kFirstHidrawNumber;
  unsigned plugCount_ = 0;
};

// A write handler that answers each report with its own payload.
void EchoReport(EmulatedHidraw& device, std::span<const std::uint8_t> report);

}  // namespace padwright::testing
