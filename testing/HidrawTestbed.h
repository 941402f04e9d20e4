// Emulated hidraw interfaces behind real /dev/hidrawN nodes, with sysfs, libudev enumeration and
// uevents, built on umockdev. The test process must run with libumockdev-preload.so.0 in
// LD_PRELOAD; the ctest entries set that up. Other processes (wine's) that start with the same
// preload and UMOCKDEV_DIR set to rootDir() see the same nodes.
//
// Each plugged interface gets a node that polls readable exactly while input reports are queued,
// and an ioctl handler on umockdev's worker thread that answers the program's write(), read() and
// ioctl() calls one call at a time, so report boundaries hold. The ioctls answered are the raw
// info, the report descriptor and its size, the name and the physical path; the hid device in
// sysfs carries the same report descriptor.
//
// Every interface declares one 64-byte input and one 64-byte output report without report IDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hid/DeviceServices.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace padwright::testing {

// Well above the nodes a real machine has, so that a node gone from the testbed does not fall
// through to a real one of the same name.
inline constexpr unsigned kFirstHidrawNumber = 100;

// The report descriptor of every emulated interface: vendor page, one collection, 64 bytes in
// and 64 bytes out, no report IDs.
std::span<const std::uint8_t> ReportDescriptor();
inline constexpr std::size_t kInputReportSize = 64;

// What stands behind /dev/hidrawN.
enum class HidrawNode {
  // A pseudo-terminal: on unplugging it hangs up, so a poller sees POLLHUP at once.
  Terminal,
  // A FIFO: it never hangs up, and it never becomes the controlling terminal of a session leader
  // that opens it without O_NOCTTY (wine's winedevice.exe, which a hangup would kill). On
  // unplugging it stops polling readable and reads fail.
  Fifo,
  // A pseudo-terminal that the device side reads and writes itself, so the program's read() and
  // write() are plain calls on it, as on the kernel's node, instead of each being handed to
  // umockdev's worker thread and answered there. Reports keep their boundaries only because they
  // all have one size: the program writes a report ID and 64 bytes and reads 64 at a time. No
  // ioctl is answered (umockdev would hand every call on the node to its thread once a handler is
  // attached), so the identity comes from sysfs only; writes cannot be refused (RefuseWrites); the
  // write handler runs on a thread of the device's own and must not unplug it. On unplugging the
  // node hangs up.
  DirectTerminal,
};

inline void PrintTo(HidrawNode node, std::ostream* os) {
  switch (node) {
    case HidrawNode::Terminal:
      *os << "Terminal";
      break;
    case HidrawNode::Fifo:
      *os << "Fifo";
      break;
    case HidrawNode::DirectTerminal:
      *os << "DirectTerminal";
      break;
  }
}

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
  HidrawDeviceSetup& Node(HidrawNode kind) {
    node = kind;
    return *this;
  }
  HidrawDeviceSetup& Port(std::string name) {
    port = std::move(name);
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
  HidrawNode node = HidrawNode::Terminal;
  // The USB port, the name of the USB device in sysfs ("1-2"); by default the lowest "1-N" no
  // present device uses, so a device plugged in after another was pulled takes its socket, as
  // a pad that restarts does.
  std::optional<std::string> port;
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
  // The USB port it is plugged into.
  const std::string& port() const { return port_; }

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
  // The ioctl requests the program made that the device does not know, in order.
  std::vector<unsigned long> UnknownIoctls() const;

 private:
  friend class HidrawTestbed;

  static int OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  void HandleIoctl(UMockdevIoctlClient* client);
  void HandleRead(UMockdevIoctlClient* client);
  void HandleWrite(UMockdevIoctlClient* client);
  // Copies `bytes` into the program's buffer the ioctl's argument points to; answers EFAULT when
  // that fails.
  static bool Answer(UMockdevIoctlClient* client, std::span<const std::uint8_t> bytes);

  // Opens the pseudo-terminal behind the node; returns the name of its terminal side.
  std::string OpenTerminal();
  // A direct terminal: reads the program's reports from the controlling side until told to stop.
  void PumpWrites(int controller, int stop);
  void StartPump();
  // Waits for the reader to end; it must not be the caller.
  void StopPump();
  // Hands one report the program wrote to the device.
  void TakeWrite(std::vector<std::uint8_t> report);
  // Makes the node, a FIFO, at `path`.
  void OpenFifo(const std::string& path);
  // The device is gone; calls fail from now on. A terminal hangs up, so pollers see POLLHUP; a
  // FIFO is emptied and what was queued is dropped, so it no longer polls readable.
  void MarkUnplugged();

  const HidrawDeviceSetup setup_;
  const unsigned number_;
  const std::string devnode_;
  const WriteHandler onWrite_;
  UMockdevIoctlBase* handler_ = nullptr;
  // hidraw, hid, USB interface, USB device: children first.
  std::vector<std::string> syspaths_;
  std::string port_;

  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> input_;
  std::vector<std::vector<std::uint8_t>> writes_;
  std::vector<unsigned long> unknownIoctls_;
  int refuseWrites_ = 0;
  bool plugged_ = false;
  // One byte goes into the feed per queued report, so that the node polls readable exactly while
  // reports are queued; the device takes it back from the drain when the report is read. For a
  // terminal the feed is its controlling side and the drain its terminal side; for a FIFO both
  // are the FIFO.
  OwnedFd feed_;
  OwnedFd drain_;
  // A direct terminal's reader of the program's reports, and what tells it to stop.
  OwnedFd pumpStop_;
  std::thread pump_;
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

  // Pulls the device out: the node hangs up (a FIFO goes quiet), then "remove" uevents go out
  // (children first) and the sysfs entries and the node disappear. An open descriptor keeps
  // getting errors.
  void Unplug(EmulatedHidraw& device);

  // Sends a uevent with any action for the interface.
  void SendUevent(const EmulatedHidraw& device, const std::string& action);

  // UMOCKDEV_DIR for other processes that are to see the testbed.
  std::string rootDir() const;

 private:
  UMockdevTestbed* testbed_ = nullptr;
  std::vector<std::unique_ptr<EmulatedHidraw>> devices_;
  std::vector<unsigned> usedNumbers_;
  std::vector<std::string> portsInUse_;
  unsigned nextNumber_ = kFirstHidrawNumber;
  unsigned plugCount_ = 0;
};

// A write handler that answers each report with its own payload.
void EchoReport(EmulatedHidraw& device, std::span<const std::uint8_t> report);

}  // namespace padwright::testing
