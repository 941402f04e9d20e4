/*
 * Stands in for USB hidraw devices by combining a umockdev testbed, which holds the sysfs entries,
 * with a FIFO per device as its node. Plug makes the node first and then announces the device. The
 * program's ioctls, reads and writes arrive as signals on a handler object, pass through the
 * static On* callbacks and end in the Handle* methods, which must complete the client. Input
 * reports wait in a queue, with one FIFO byte written for each so that poll() wakes. The mutex
 * guards the queue, counters, plugged flag and FIFO, which the worker thread shares with the
 * thread that runs the test.
 */
#include "tests/win32/umockdev/WineHidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace padwright::winetest {
namespace {

constexpr unsigned kHidrawMajor = 240;
// Upper bound on HandleRead's wait for a report's FIFO byte. The mutex is held meanwhile, so
// QueueInput and Unplug wait too; after the timeout the report is delivered anyway.
constexpr int kByteTransitMs = 1000;

constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// Output is cut at 255 characters, so long or open-ended text is appended piece by piece instead.
// The arguments go through C varargs: pass numbers or C strings, not std::string.
std::string Format(const char* format, auto... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) text += Format("%02x", b);
  return text;
}

// Copies the message before freeing the error that owns it. The reference lets g_clear_error set
// the caller's pointer back to null, as GLib requires before it is passed to another call.
std::string TakeError(GError*& error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

}  // namespace

std::span<const std::uint8_t> ReportDescriptor() {
  return kReportDescriptor;
}

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

WineHidraw::WineHidraw(std::uint16_t vid, std::uint16_t pid, unsigned number, WriteHandler onWrite)
    : vid_(vid),
      pid_(pid),
      number_(number),
      devnode_("/dev/hidraw" + std::to_string(number)),
      onWrite_(std::move(onWrite)),
      handler_(umockdev_ioctl_base_new()) {
  // The signals carry a raw `this`, so the object must stay at one address while connected; the
  // bed keeps each device behind a unique_ptr for that reason.
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&WineHidraw::OnIoctl), this);
  g_signal_connect(handler_, "handle-read", G_CALLBACK(&WineHidraw::OnRead), this);
  g_signal_connect(handler_, "handle-write", G_CALLBACK(&WineHidraw::OnWrite), this);
}

WineHidraw::~WineHidraw() {
  // Unref drops only this object's reference. If something else still holds the handler, a signal
  // left connected would call into a destroyed device.
  g_signal_handlers_disconnect_by_data(handler_, this);
  g_object_unref(handler_);
}

int WineHidraw::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<WineHidraw*>(self)->HandleIoctl(client);
  // TRUE tells umockdev that the request has been taken over, so HandleIoctl has to complete the
  // client exactly once on each path.
  return TRUE;
}

int WineHidraw::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<WineHidraw*>(self)->HandleRead(client);
  return TRUE;
}

int WineHidraw::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<WineHidraw*>(self)->HandleWrite(client);
  return TRUE;
}

// On failure this has already completed the client with EFAULT, so callers complete it only when
// the result is true. The bytes have to be in place before that completion, which lets the program
// go on.
bool WineHidraw::Answer(UMockdevIoctlClient* client, std::span<const std::uint8_t> bytes) {
  GError* error = nullptr;
  UMockdevIoctlData* target =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, bytes.size(), &error);
  if (target == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return false;
  }
  std::memcpy(target->data, bytes.data(), bytes.size());
  g_object_unref(target);
  return true;
}

void WineHidraw::HandleIoctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  {
    // The lock covers just this check. The mutex is not recursive, and the branch for unknown
    // requests below takes it again.
    const std::lock_guard lock(mutex_);
    if (!plugged_) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
  }
  // The name and the physical path carry the caller's buffer size in the request.
  const bool sized = _IOC_TYPE(request) == 'H' && _IOC_DIR(request) == _IOC_READ;
  // Only the command number is compared, because the size is part of the request: asking for 64 or
  // for 256 bytes gives two different values.
  const bool name = sized && _IOC_NR(request) == _IOC_NR(HIDIOCGRAWNAME(0));
  const bool phys = sized && _IOC_NR(request) == _IOC_NR(HIDIOCGRAWPHYS(0));
  if (request == HIDIOCGRAWINFO) {
    hidraw_devinfo info{};
    info.bustype = BUS_USB;
    // The field is signed; the cast keeps the bits, so 0x8001 is stored as -32767 and reads back
    // as 0x8001 once cast to 16 unsigned bits.
    info.vendor = static_cast<__s16>(vid_);
    info.product = static_cast<__s16>(pid_);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
    if (Answer(client, {bytes, sizeof info})) umockdev_ioctl_client_complete(client, 0, 0);
  } else if (request == HIDIOCGRDESCSIZE) {
    const int size = static_cast<int>(std::size(kReportDescriptor));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&size);
    if (Answer(client, {bytes, sizeof size})) umockdev_ioctl_client_complete(client, 0, 0);
  } else if (request == HIDIOCGRDESC) {
    // The program says in `size` how much it wants; the kernel refuses more than it has.
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    descriptor->size = static_cast<__u32>(std::size(kReportDescriptor));
    std::memcpy(descriptor->value, kReportDescriptor, std::size(kReportDescriptor));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptor.get());
    // Sends the size field and the bytes in use, not the whole struct: 4 + 27 = 31 bytes for this
    // descriptor.
    if (Answer(client, {bytes, sizeof(__u32) + std::size(kReportDescriptor)})) {
      umockdev_ioctl_client_complete(client, 0, 0);
    }
  } else if (name || phys) {
    const std::string text = name ? Format("Test device %04x:%04x", vid_, pid_)
                                  : Format("usb-emulated-%u/input0", number_);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    // A short buffer gets a cut string without its terminator. "Test device 1234:0001" is 22 bytes
    // with the NUL; a 16-byte request gets the first 16, and 16 is the ioctl's result.
    bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(_IOC_SIZE(request))));
    if (Answer(client, bytes)) {
      umockdev_ioctl_client_complete(client, static_cast<long>(bytes.size()), 0);
    }
  } else {
    {
      const std::lock_guard lock(mutex_);
      unknownIoctls_.push_back(request);
    }
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
}

void WineHidraw::HandleRead(UMockdevIoctlClient* client) {
  UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
  const std::lock_guard lock(mutex_);
  if (input_.empty()) {
    // An empty queue does not block the reader: it gets EAGAIN while plugged and EIO after the
    // removal, when MarkUnplugged has emptied the queue.
    umockdev_ioctl_client_complete(client, -1, plugged_ ? EAGAIN : EIO);
    return;
  }
  const std::vector<std::uint8_t> report = std::move(input_.front());
  input_.pop_front();
  if (plugged_) {
    // Takes back the one byte QueueInput wrote for this report. Left behind, it would keep the
    // node readable with no report waiting.
    pollfd p{fifo_.get(), POLLIN, 0};
    if (::poll(&p, 1, kByteTransitMs) > 0) {
      char byte = 0;
      [[maybe_unused]] const ssize_t taken = ::read(fifo_.get(), &byte, 1);
    }
  }
  // One read consumes one report. If the buffer is smaller, say 32 bytes for a report of 64, the
  // other 32 are dropped, not kept for the next read.
  const std::size_t n = std::min(report.size(), static_cast<std::size_t>(buffer->data_len));
  std::memcpy(buffer->data, report.data(), n);
  umockdev_ioctl_client_complete(client, static_cast<long>(n), 0);
}

void WineHidraw::HandleWrite(UMockdevIoctlClient* client) {
  const UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  const std::vector<std::uint8_t> report(data->data, data->data + data->data_len);
  {
    const std::lock_guard lock(mutex_);
    if (!plugged_) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    ++writes_;
  }
  // Runs without the lock because the handler may call QueueInput, which takes it. The write
  // completes only afterwards, so a reply queued here is ready before the program's write returns.
  if (onWrite_) onWrite_(*this, report);
  umockdev_ioctl_client_complete(client, static_cast<long>(report.size()), 0);
}

void WineHidraw::QueueInput(std::span<const std::uint8_t> bytes) {
  const std::lock_guard lock(mutex_);
  // Input for an unplugged device is dropped silently, so a test thread may race with Unplug.
  if (!plugged_) return;
  input_.emplace_back(bytes.begin(), bytes.end());
  const char byte = 1;
  if (::write(fifo_.get(), &byte, 1) != 1) {
    throw std::runtime_error("cannot make the emulated node readable");
  }
}

bool WineHidraw::plugged() const {
  const std::lock_guard lock(mutex_);
  return plugged_;
}

std::size_t WineHidraw::writeCount() const {
  const std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<unsigned long> WineHidraw::UnknownIoctls() const {
  const std::lock_guard lock(mutex_);
  return unknownIoctls_;
}

void WineHidraw::OpenFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("cannot create " + path);
  // O_RDWR lets the open succeed on Linux without a peer and gives one descriptor for adding and
  // taking bytes. O_NONBLOCK makes a full FIFO fail the write, and an empty one end the drain in
  // MarkUnplugged, instead of hanging under the lock.
  Fd fifo(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fifo.get() < 0) throw std::runtime_error("cannot open " + path);
  const std::lock_guard lock(mutex_);
  // Set together under the lock, so that a true plugged_ implies an open fifo_.
  fifo_ = std::move(fifo);
  plugged_ = true;
}

void WineHidraw::MarkUnplugged() {
  const std::lock_guard lock(mutex_);
  plugged_ = false;
  input_.clear();
  // The program may hold the node open until it hears of the removal: it must not poll readable.
  char bytes[256];
  while (::read(fifo_.get(), bytes, sizeof bytes) > 0) {
  }
  fifo_.Reset();
}

WineHidrawBed::WineHidrawBed() : testbed_(umockdev_testbed_new()) {
  if (!umockdev_in_mock_environment()) {
    // The destructor does not run when a constructor throws, so the testbed is released here.
    g_object_unref(testbed_);
    throw std::runtime_error(
        "the emulated hidraw devices need libumockdev-preload.so.0 in LD_PRELOAD");
  }
}

WineHidrawBed::~WineHidrawBed() {
  // Callbacks are cut off first, then the testbed goes, and the devices go last, so their handlers
  // outlive the testbed that was given them.
  for (const auto& device : devices_) {
    g_signal_handlers_disconnect_by_data(device->handler_, device.get());
  }
  g_object_unref(testbed_);
  devices_.clear();
}

std::string WineHidrawBed::rootDir() const {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::string dir(root);
  g_free(root);
  return dir;
}

WineHidraw& WineHidrawBed::Plug(std::uint16_t vid, std::uint16_t pid,
                                WineHidraw::WriteHandler onWrite) {
  // Numbers are not reused after Unplug, so a replugged device gets a fresh node path and mkfifo
  // does not meet the old FIFO. The first device is hidraw100 with plug 1.
  const unsigned number = nextNumber_++;
  const unsigned plug = ++plugCount_;
  devices_.push_back(std::make_unique<WineHidraw>(vid, pid, number, std::move(onWrite)));
  WineHidraw& device = *devices_.back();

  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, device.devnode().c_str(), device.handler_, &error)) {
    throw std::runtime_error("umockdev_testbed_attach_ioctl: " + TakeError(error));
  }
  // The mkdir result is ignored because the directory already exists from the second plug on; if
  // it really is missing, OpenFifo throws.
  const std::string root = rootDir();
  ::mkdir((root + "/dev").c_str(), 0755);
  device.OpenFifo(root + device.devnode());

  const unsigned v = vid;
  const unsigned p = pid;
  const std::string usb = Format("/devices/pci0000:00/0000:00:14.0/usb1/1-%u", plug);
  const std::string interface = usb + Format("/1-%u:1.0", plug);
  const std::string hidName = Format("0003:%04X:%04X.%04X", v, p, plug);
  const std::string hid = interface + "/" + hidName;
  const std::string hidraw = hid + Format("/hidraw/hidraw%u", number);

  // umockdev's text format: P is a device path, E a uevent property, A an attribute, H a
  // hex-encoded binary attribute, L a link, and a blank line ends a device. Parents come before
  // children. No N line is given, since OpenFifo has already made the node.
  std::string d;
  d += "P: " + usb + "\n";
  d += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
  // PRODUCT is unpadded while idVendor below has four digits: 0x0012 appears as 12 here and as
  // 0012 there.
  d += Format("E: PRODUCT=%x/%x/100\nE: BUSNUM=001\nE: DEVNUM=%03u\n", v, p, plug + 1);
  d += Format("A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=0100\n", v, p);
  d += "A: manufacturer=Emulated\nA: product=Test device\n";
  d += Format("A: serial=EMU%04u\n", plug);
  d += "\n";
  d += "P: " + interface + "\n";
  d += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
  d += "A: bInterfaceClass=03\nA: bInterfaceNumber=00\n";
  d += "\n";
  d += "P: " + hid + "\n";
  d += "E: SUBSYSTEM=hid\n";
  d += Format("E: HID_ID=0003:%08X:%08X\n", v, p);
  d += Format("E: HID_NAME=Test device %04x:%04x\n", v, p);
  d += Format("E: HID_PHYS=usb-emulated-%u/input0\n", number);
  d += Format("E: HID_UNIQ=EMU%04u\n", plug);
  d += Format("E: MODALIAS=hid:b0003g0001v%08Xp%08X\n", v, p);
  d += "H: report_descriptor=" + Hex(kReportDescriptor) + "\n";
  d += "\n";
  d += "P: " + hidraw + "\n";
  d += "E: SUBSYSTEM=hidraw\n";
  d += Format("E: MAJOR=%u\nE: MINOR=%u\n", kHidrawMajor, number);
  d += "E: DEVNAME=" + device.devnode() + "\n";
  d += Format("A: dev=%u:%u\n", kHidrawMajor, number);
  // Relative to the hidraw entry: three levels up from <hid>/hidraw/hidraw100 is the USB
  // interface, and hidName leads back down to the hid device.
  d += "L: device=../../../" + hidName + "\n";

  if (!umockdev_testbed_add_from_string(testbed_, d.c_str(), &error)) {
    throw std::runtime_error("umockdev_testbed_add_from_string: " + TakeError(error));
  }
  // Children first, the order in which Unplug removes them.
  device.syspaths_ = {"/sys" + hidraw, "/sys" + hid, "/sys" + interface, "/sys" + usb};
  return device;
}

void WineHidrawBed::Unplug(WineHidraw& device) {
  if (!device.plugged()) return;
  // Comes before the uevents, so a program reacting to a removal already finds the device failing.
  // The object stays in devices_, which keeps the caller's reference valid until the bed is
  // destroyed.
  device.MarkUnplugged();
  for (const std::string& path : device.syspaths_) {
    umockdev_testbed_uevent(testbed_, path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, path.c_str());
  }
}

}  // namespace padwright::winetest
