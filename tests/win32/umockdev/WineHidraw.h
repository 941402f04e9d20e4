// Emulated hidraw interfaces for wine's HID stack, built on umockdev: the /dev/hidrawN node, the
// sysfs tree libudev enumerates (USB device, USB interface, hid device, hidraw class device), the
// uevents of plugging and pulling, and the ioctls wine's winebus asks: the raw info, the report
// descriptor and its size, the name and the physical path.
//
// Every interface declares one 64-byte input and one 64-byte output report without report IDs,
// so wine hands a whole report to ReadFile only when the device delivers 64 bytes.
//
// The process that owns the bed runs with libumockdev-preload.so.0 in LD_PRELOAD; the processes
// that open the nodes (wine's) need the same preload and the bed's UMOCKDEV_DIR. The program's
// writes and reads reach the device side on umockdev's worker thread, one call at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace padwright::winetest {

// The report descriptor of every emulated interface: vendor page, one collection, 64 bytes in
// and 64 bytes out, no report IDs.
std::span<const std::uint8_t> ReportDescriptor();
inline constexpr std::size_t kInputReportSize = 64;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  void Reset();

 private:
  int fd_ = -1;
};

class WineHidraw {
 public:
  // Sees each report the program writes (report ID first), on umockdev's worker thread; it may
  // queue input reports.
  using WriteHandler = std::function<void(WineHidraw&, std::span<const std::uint8_t>)>;

  WineHidraw(std::uint16_t vid, std::uint16_t pid, unsigned number, WriteHandler onWrite);
  ~WineHidraw();
  WineHidraw(const WineHidraw&) = delete;
  WineHidraw& operator=(const WineHidraw&) = delete;

  std::uint16_t vendorId() const { return vid_; }
  std::uint16_t productId() const { return pid_; }
  const std::string& devnode() const { return devnode_; }

  // Queues an input report as the kernel hands it to read(): without a report ID.
  void QueueInput(std::span<const std::uint8_t> bytes);
  bool plugged() const;
  // How many reports the program has written to the device.
  std::size_t writeCount() const;
  // The ioctl requests the program made that the device does not know, in order.
  std::vector<unsigned long> UnknownIoctls() const;

 private:
  friend class WineHidrawBed;

  static int OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  void HandleIoctl(UMockdevIoctlClient* client);
  void HandleRead(UMockdevIoctlClient* client);
  void HandleWrite(UMockdevIoctlClient* client);
  // Copies `bytes` into the program's buffer the ioctl's argument points to.
  static bool Answer(UMockdevIoctlClient* client, std::span<const std::uint8_t> bytes);

  // Makes the node, a FIFO, at `path`.
  void OpenFifo(const std::string& path);
  void MarkUnplugged();

  const std::uint16_t vid_;
  const std::uint16_t pid_;
  const unsigned number_;
  const std::string devnode_;
  const WriteHandler onWrite_;
  UMockdevIoctlBase* handler_ = nullptr;
  std::vector<std::string> syspaths_;  // hidraw, hid, USB interface, USB device

  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> input_;
  std::vector<unsigned long> unknownIoctls_;
  std::size_t writes_ = 0;
  bool plugged_ = false;
  // The node is a FIFO: one byte in it per queued report keeps the node readable exactly while
  // reports are queued, and the device takes the byte back when the report is read. (Not a
  // pseudo-terminal: one opened without O_NOCTTY becomes the controlling terminal of a session
  // leader such as winedevice.exe, and its hangup on unplugging kills that process.)
  Fd fifo_;
};

class WineHidrawBed {
 public:
  // Throws std::runtime_error when the process does not run under the umockdev preload library.
  WineHidrawBed();
  ~WineHidrawBed();
  WineHidrawBed(const WineHidrawBed&) = delete;
  WineHidrawBed& operator=(const WineHidrawBed&) = delete;

  // Adds the interface with its parents and sends the "add" uevents, parents first.
  WineHidraw& Plug(std::uint16_t vid, std::uint16_t pid, WineHidraw::WriteHandler onWrite = {});
  // The node hangs up, the "remove" uevents go out (children first), the entries go.
  void Unplug(WineHidraw& device);

  // UMOCKDEV_DIR for the processes that are to see the bed.
  std::string rootDir() const;

 private:
  UMockdevTestbed* testbed_ = nullptr;
  std::vector<std::unique_ptr<WineHidraw>> devices_;
  unsigned nextNumber_ = 100;  // above any node a real machine has
  unsigned plugCount_ = 0;
};

}  // namespace padwright::winetest
