#include "testing/HidrawTestbed.h"

#include "testing/UeventDelivery.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace padwright::testing {
namespace {

// Any number the kernel hands out dynamically will do.
constexpr unsigned kHidrawMajor = 240;

// How long the device side waits for the byte of a queued report to reach the terminal side.
constexpr int kByteTransitMs = 1000;

// One array feeds ReportDescriptor(), both descriptor ioctls and the sysfs attribute, so they
// agree. 64 fields of 8 bits make 64 bytes, which has to match kInputReportSize. The maximum of
// 255 takes two bytes because HID reads a single 0xFF as -1.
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

// The result is cut at 255 characters, so long pieces such as the hex descriptor are appended
// outside it. Arguments pass through C varargs: a std::string needs c_str().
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

// Copies the message before g_clear_error frees it. The caller's pointer is null afterwards, as
// GLib requires before it is used for another call.
std::string TakeError(GError*& error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// Reads the flags first and adds to them, since F_SETFD replaces the whole set.
void SetFdFlag(int fd, int flag) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | flag) < 0) {
    throw std::runtime_error("fcntl(F_SETFD) failed");
  }
}

void SetStatusFlag(int fd, int flag) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | flag) < 0) {
    throw std::runtime_error("fcntl(F_SETFL) failed");
  }
}

}  // namespace

std::span<const std::uint8_t> ReportDescriptor() {
  return kReportDescriptor;
}

OwnedFd::OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Without the self-check, Reset() would close the descriptor the object is meant to keep.
OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Setting -1 makes a second call harmless, so an explicit Reset() followed by the destructor
// closes the descriptor once.
void OwnedFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The signals keep a bare pointer to this object, so it must stay at one address until they are
// disconnected. The device starts unplugged; OpenTerminal or OpenFifo turns it on.
EmulatedHidraw::EmulatedHidraw(HidrawDeviceSetup setup, unsigned number, WriteHandler onWrite)
    : setup_(std::move(setup)),
      number_(number),
      devnode_("/dev/hidraw" + std::to_string(number)),
      onWrite_(std::move(onWrite)),
      handler_(umockdev_ioctl_base_new()) {
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedHidraw::OnIoctl), this);
  if (setup_.node != HidrawNode::DirectTerminal) {
    g_signal_connect(handler_, "handle-read", G_CALLBACK(&EmulatedHidraw::OnRead), this);
    g_signal_connect(handler_, "handle-write", G_CALLBACK(&EmulatedHidraw::OnWrite), this);
  }
}

// The pump thread uses this object and its descriptors, so it ends before anything is released.
// Destroying a thread that is still joinable would also terminate the process.
EmulatedHidraw::~EmulatedHidraw() {
  StopPump();
  g_signal_handlers_disconnect_by_data(handler_, this);
  g_object_unref(handler_);
}

// TRUE tells umockdev that the call is taken care of, so every path through the Handle methods has
// to complete the client exactly once.
int EmulatedHidraw::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<EmulatedHidraw*>(self)->HandleIoctl(client);
  return TRUE;
}

int EmulatedHidraw::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<EmulatedHidraw*>(self)->HandleRead(client);
  return TRUE;
}

int EmulatedHidraw::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<EmulatedHidraw*>(self)->HandleWrite(client);
  return TRUE;
}

// On failure the client has already been completed with EFAULT. Callers therefore complete it only
// when this returns true; doing so after false would answer one call twice.
bool EmulatedHidraw::Answer(UMockdevIoctlClient* client, std::span<const std::uint8_t> bytes) {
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

// The lock covers only the plugged check. The answers are built from const members and need none,
// and the branch for unknown requests locks again, which would deadlock if the mutex were still
// held.
void EmulatedHidraw::HandleIoctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  {
    const std::lock_guard lock(mutex_);
    if (!plugged_) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
  }
  // The name and the physical path carry the caller's buffer size in the request.
  const bool sized = _IOC_TYPE(request) == 'H' && _IOC_DIR(request) == _IOC_READ;
  // Comparing whole requests would match a single buffer size. Type, direction and number alone
  // let HIDIOCGRAWNAME(64) and HIDIOCGRAWNAME(256) both match.
  const bool name = sized && _IOC_NR(request) == _IOC_NR(HIDIOCGRAWNAME(0));
  const bool phys = sized && _IOC_NR(request) == _IOC_NR(HIDIOCGRAWPHYS(0));
  if (request == HIDIOCGRAWINFO) {
    if (setup_.rawInfoFails) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    }
    hidraw_devinfo info{};
    info.bustype = BUS_USB;
    // The kernel's struct has signed fields. An ID of 0x8001 reads as -32767 there with the same
    // bits, so a reader has to convert it back to 16 unsigned bits.
    info.vendor = static_cast<__s16>(setup_.vendorId);
    info.product = static_cast<__s16>(setup_.productId);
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
    // Copies the 4-byte size and the 27 descriptor bytes, 31 in all, and not the whole struct with
    // its much larger value array.
    if (Answer(client, {bytes, sizeof(__u32) + std::size(kReportDescriptor)})) {
      umockdev_ioctl_client_complete(client, 0, 0);
    }
  } else if (name || phys) {
    const std::string text =
        name ? Format("Test device %04x:%04x", setup_.vendorId, setup_.productId)
             : Format("usb-emulated-%u/input0", number_);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    // Cuts the text to the caller's buffer and returns the copied length. "Test device 1234:5678"
    // is 21 characters, 22 with its terminator: a 256-byte buffer gets 22 bytes, while an 8-byte
    // one gets "Test dev" with no terminator.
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

// Holds the lock throughout, so that taking a report and taking its marker byte are one step as
// seen from QueueInput. A terminal keeps its queue when unplugged, so reports left there are still
// handed out before reads turn to EIO.
void EmulatedHidraw::HandleRead(UMockdevIoctlClient* client) {
  UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
  const std::lock_guard lock(mutex_);
  if (input_.empty()) {
    // The program's node is non-blocking: nothing queued is EAGAIN, like the kernel's hidraw;
    // a device that is gone reads EIO.
    umockdev_ioctl_client_complete(client, -1, plugged_ ? EAGAIN : EIO);
    return;
  }
  const std::vector<std::uint8_t> report = std::move(input_.front());
  input_.pop_front();
  if (plugged_) {
    // Take back the byte that made the node readable for this report.
    pollfd p{drain_.get(), POLLIN, 0};
    // The drain is non-blocking and a byte can take a moment to cross a pseudo-terminal. Reading
    // at once could miss it, and the late byte would leave the node readable with nothing queued.
    if (::poll(&p, 1, kByteTransitMs) > 0) {
      char byte = 0;
      [[maybe_unused]] const ssize_t taken = ::read(drain_.get(), &byte, 1);
    }
  }
  // One read takes one report. If the buffer is shorter, the tail is lost: a 64-byte report read
  // into 32 bytes loses its last 32, and the next read starts at the next report.
  const std::size_t n = std::min(report.size(), static_cast<std::size_t>(buffer->data_len));
  std::memcpy(buffer->data, report.data(), n);
  umockdev_ioctl_client_complete(client, static_cast<long>(n), 0);
}

void EmulatedHidraw::HandleWrite(UMockdevIoctlClient* client) {
  const UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  const std::vector<std::uint8_t> report(data->data, data->data + data->data_len);
  {
    const std::lock_guard lock(mutex_);
    if (!plugged_) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    // A positive count runs down to zero: 2 refuses two writes and lets the third through. A
    // negative count is left unchanged, so it refuses until RefuseWrites is called again. Refused
    // writes are not recorded.
    if (refuseWrites_ != 0) {
      if (refuseWrites_ > 0) --refuseWrites_;
      umockdev_ioctl_client_complete(client, -1, EAGAIN);
      return;
    }
  }
  // The reply is queued before the write returns, like a device that answers at once.
  TakeWrite(report);
  umockdev_ioctl_client_complete(client, static_cast<long>(report.size()), 0);
}

// Records the report first, so the write handler already finds it in Writes(). The handler runs
// without the lock because it may call QueueInput, which takes the same non-recursive mutex. A
// report arriving after unplugging is dropped.
void EmulatedHidraw::TakeWrite(std::vector<std::uint8_t> report) {
  {
    const std::lock_guard lock(mutex_);
    if (!plugged_) return;
    writes_.push_back(report);
  }
  if (onWrite_) onWrite_(*this, report);
}

// Cuts the byte stream of a direct terminal back into reports of 65 bytes, the ID and 64 more. It
// works on descriptor numbers handed in by StartPump, which stay open until this thread has been
// joined.
void EmulatedHidraw::PumpWrites(int controller, int stop) {
  // The report ID and the report, as the program writes them.
  constexpr std::size_t kWrittenReportSize = kInputReportSize + 1;
  std::vector<std::uint8_t> pending;
  std::array<std::uint8_t, 4 * kWrittenReportSize> buffer{};
  for (;;) {
    std::array<pollfd, 2> p{pollfd{controller, POLLIN, 0}, pollfd{stop, POLLIN, 0}};
    if (::poll(p.data(), p.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop signal is looked at before the data, so reports still waiting at that moment are
    // not delivered.
    if (p[1].revents != 0) return;
    // drain_ keeps the terminal side open, so this read does not start failing with EIO when the
    // program closes its own descriptor.
    const ssize_t n = ::read(controller, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
    std::size_t taken = 0;
    // A read may end in the middle of a report or span several. With 100 bytes pending, one report
    // of 65 is taken and 35 stay; the next 30 bytes complete the second. The taken part is erased
    // once, after the loop, because the offsets count from the start of the buffer.
    for (; pending.size() - taken >= kWrittenReportSize; taken += kWrittenReportSize) {
      const auto first = pending.begin() + static_cast<std::ptrdiff_t>(taken);
      TakeWrite(std::vector<std::uint8_t>(first, first + kWrittenReportSize));
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  }
}

// Needs feed_ to be open already, so it follows OpenTerminal. The stop descriptor is stored before
// the thread starts, so StopPump can reach it.
void EmulatedHidraw::StartPump() {
  OwnedFd stop(::eventfd(0, EFD_CLOEXEC));
  if (stop.get() < 0) throw std::runtime_error("eventfd failed");
  const int controller = feed_.get();
  const int stopFd = stop.get();
  pumpStop_ = std::move(stop);
  pump_ = std::thread([this, controller, stopFd] { PumpWrites(controller, stopFd); });
}

// Does nothing if no pump was started or it was already stopped, which lets the destructor follow
// an unplug. A thread cannot join itself, hence the check on the caller. Call it without the
// mutex: the pump may be waiting for it in TakeWrite.
void EmulatedHidraw::StopPump() {
  if (!pump_.joinable()) return;
  if (pump_.get_id() == std::this_thread::get_id()) {
    throw std::logic_error("a direct terminal cannot be unplugged from its write handler");
  }
  // An eventfd takes 8-byte writes. Nobody reads the count back, so it stays readable and the pump
  // sees it even if it is busy with a report now.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t told = ::write(pumpStop_.get(), &one, sizeof one);
  pump_.join();
  pumpStop_.Reset();
}

// Input for an unplugged device is silently dropped. Queue and feed change under one lock, so the
// marker bytes match the queued reports.
void EmulatedHidraw::QueueInput(std::span<const std::uint8_t> bytes) {
  const std::lock_guard lock(mutex_);
  if (!plugged_) return;
  if (setup_.node == HidrawNode::DirectTerminal) {
    // The report itself goes to the terminal side, to be read there as one piece.
    if (::write(feed_.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot pass a report to the emulated node");
    }
    return;
  }
  input_.emplace_back(bytes.begin(), bytes.end());
  const char byte = 1;
  // One byte per report whatever its length: three queued reports leave three bytes, and the node
  // stays readable until the third is read.
  if (::write(feed_.get(), &byte, 1) != 1) {
    throw std::runtime_error("cannot make the emulated node readable");
  }
}

void EmulatedHidraw::QueueReport(const Report& report) {
  QueueInput(std::span<const std::uint8_t>(report).subspan(1));
}

void EmulatedHidraw::RefuseWrites(int count) {
  const std::lock_guard lock(mutex_);
  refuseWrites_ = count;
}

// Returns a copy, because the device side may append while the caller looks at the result.
std::vector<std::vector<std::uint8_t>> EmulatedHidraw::Writes() const {
  const std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t EmulatedHidraw::PendingInput() const {
  const std::lock_guard lock(mutex_);
  if (setup_.node != HidrawNode::DirectTerminal) return input_.size();
  // What waits on the terminal side, in whole or begun reports.
  int bytes = 0;
  if (!plugged_ || ::ioctl(drain_.get(), FIONREAD, &bytes) != 0) return 0;
  // Rounds up, so a partly read report still counts: 64 bytes give 1, 100 give 163 / 64 = 2, and 0
  // gives 0.
  return (static_cast<std::size_t>(bytes) + kInputReportSize - 1) / kInputReportSize;
}

bool EmulatedHidraw::plugged() const {
  const std::lock_guard lock(mutex_);
  return plugged_;
}

std::vector<unsigned long> EmulatedHidraw::UnknownIoctls() const {
  const std::lock_guard lock(mutex_);
  return unknownIoctls_;
}

// Everything that can fail happens on local owners, so a throw closes both sides and leaves the
// device unplugged. Only the last step, under the lock, hands over the descriptors and lets calls
// through.
std::string EmulatedHidraw::OpenTerminal() {
  int controller = -1;
  int terminal = -1;
  if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  OwnedFd ownedController(controller);
  OwnedFd ownedTerminal(terminal);
  // A child process that inherited the controlling side would keep it open, and the terminal would
  // not hang up on unplugging.
  SetFdFlag(controller, FD_CLOEXEC);
  SetFdFlag(terminal, FD_CLOEXEC);
  SetStatusFlag(terminal, O_NONBLOCK);

  // Raw: every byte passes at once and unchanged.
  termios mode{};
  // In its default mode a terminal holds input until a newline, so a marker byte would not make
  // the node readable. It would also echo input to the controlling side, where the pump would take
  // it for the program's output.
  if (::tcgetattr(terminal, &mode) != 0) throw std::runtime_error("tcgetattr failed");
  ::cfmakeraw(&mode);
  if (::tcsetattr(terminal, TCSANOW, &mode) != 0) throw std::runtime_error("tcsetattr failed");

  char name[128];
  if (::ptsname_r(controller, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");

  const std::lock_guard lock(mutex_);
  feed_ = std::move(ownedController);
  drain_ = std::move(ownedTerminal);
  plugged_ = true;
  return name;
}

void EmulatedHidraw::OpenFifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("cannot create " + path);
  // Open for both reading and writing, so that it never blocks and never reads end-of-file.
  OwnedFd feed(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (feed.get() < 0) throw std::runtime_error("cannot open " + path);
  // Feed and drain are the same FIFO, so a byte written to one comes back from the other. The
  // duplicate gives each owner a descriptor of its own to close.
  OwnedFd drain(::fcntl(feed.get(), F_DUPFD_CLOEXEC, 0));
  if (drain.get() < 0) throw std::runtime_error("cannot duplicate " + path);
  const std::lock_guard lock(mutex_);
  feed_ = std::move(feed);
  drain_ = std::move(drain);
  plugged_ = true;
}

void EmulatedHidraw::MarkUnplugged() {
  // Comes before the lock, since the pump may need the mutex to finish its report, and before the
  // descriptors it polls are closed. If it throws, nothing has changed yet.
  StopPump();
  const std::lock_guard lock(mutex_);
  plugged_ = false;
  if (setup_.node == HidrawNode::Fifo) {
    // A FIFO cannot hang up, and the program may hold the node open until it hears of the
    // removal: it must not poll readable, and a read fails.
    input_.clear();
    char bytes[256];
    // The drain is non-blocking, so the loop ends with EAGAIN once the FIFO is empty. A blocking
    // read would hang here with the mutex held.
    while (::read(drain_.get(), bytes, sizeof bytes) > 0) {
    }
  }
  // With its controlling side closed a terminal hangs up: poll() reports POLLHUP.
  feed_.Reset();
  drain_.Reset();
}

HidrawTestbed::HidrawTestbed() : testbed_(umockdev_testbed_new()) {
  if (!umockdev_in_mock_environment()) {
    // The destructor does not run for a constructor that throws, so the reference is dropped by
    // hand.
    g_object_unref(testbed_);
    throw std::runtime_error(
        "the emulated hidraw devices need libumockdev-preload.so.0 in LD_PRELOAD");
  }
}

HidrawTestbed::~HidrawTestbed() {
  // No more calls into the devices from umockdev's worker thread, then the testbed goes.
  for (const auto& device : devices_) {
    g_signal_handlers_disconnect_by_data(device->handler_, device.get());
  }
  g_object_unref(testbed_);
  // Cleared last, so that the devices outlive the testbed that was calling into them.
  devices_.clear();
}

std::string HidrawTestbed::rootDir() const {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::string dir(root);
  g_free(root);
  return dir;
}

EmulatedHidraw& HidrawTestbed::Plug(const HidrawDeviceSetup& setup,
                                    EmulatedHidraw::WriteHandler onWrite) {
  const unsigned number = setup.number.value_or(nextNumber_);
  if (std::find(usedNumbers_.begin(), usedNumbers_.end(), number) != usedNumbers_.end()) {
    // umockdev keeps the handler of a node for the testbed's life.
    throw std::logic_error("hidraw" + std::to_string(number) + " was used before");
  }
  usedNumbers_.push_back(number);
  nextNumber_ = std::max(nextNumber_, number + 1);
  const unsigned plug = ++plugCount_;

  devices_.push_back(std::make_unique<EmulatedHidraw>(setup, number, std::move(onWrite)));
  EmulatedHidraw& device = *devices_.back();

  // The handler has to be in place before the node exists. With one attached, umockdev hands
  // every read() and write() on the node to its worker thread, even those the handler leaves
  // alone, so a direct terminal has none.
  GError* error = nullptr;
  if (setup.node != HidrawNode::DirectTerminal &&
      !umockdev_testbed_attach_ioctl(testbed_, device.devnode().c_str(), device.handler_, &error)) {
    throw std::runtime_error("umockdev_testbed_attach_ioctl: " + TakeError(error));
  }

  const std::string root = rootDir();
  ::mkdir((root + "/dev").c_str(), 0755);
  if (setup.node == HidrawNode::Fifo) {
    device.OpenFifo(root + device.devnode());
  } else {
    const std::string terminal = device.OpenTerminal();
    if (::symlink(terminal.c_str(), (root + device.devnode()).c_str()) != 0) {
      throw std::runtime_error("cannot create " + device.devnode() + " in the testbed");
    }
    if (setup.node == HidrawNode::DirectTerminal) device.StartPump();
  }

  std::string port = setup.port.value_or("");
  for (unsigned n = 1; port.empty(); ++n) {
    const std::string candidate = Format("1-%u", n);
    if (std::find(portsInUse_.begin(), portsInUse_.end(), candidate) == portsInUse_.end()) {
      port = candidate;
    }
  }
  if (std::find(portsInUse_.begin(), portsInUse_.end(), port) != portsInUse_.end()) {
    throw std::logic_error("USB port " + port + " is taken");
  }
  portsInUse_.push_back(port);
  device.port_ = port;

  const unsigned vid = setup.vendorId;
  const unsigned pid = setup.productId;
  const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/" + port;
  const std::string interface = usb + "/" + port + ":1.0";
  const std::string hidName = Format("0003:%04X:%04X.%04X", vid, pid, plug);
  const std::string hid = interface + "/" + hidName;
  const std::string hidraw = hid + Format("/hidraw/hidraw%u", number);

  std::string description;
  description += "P: " + usb + "\n";
  description += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
  description +=
      Format("E: PRODUCT=%x/%x/100\nE: BUSNUM=001\nE: DEVNUM=%03u\n", vid, pid, plug + 1);
  description += Format("A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=0100\n", vid, pid);
  description += "A: manufacturer=Emulated\nA: product=Test device\n";
  description += Format("A: serial=EMU%04u\n", plug);
  description += "\n";
  description += "P: " + interface + "\n";
  description += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
  description += "A: bInterfaceClass=03\nA: bInterfaceNumber=00\n";
  description += "\n";
  description += "P: " + hid + "\n";
  description += "E: SUBSYSTEM=hid\n";
  if (setup.withHidId) description += Format("E: HID_ID=0003:%08X:%08X\n", vid, pid);
  description += Format("E: HID_NAME=Test device %04x:%04x\n", vid, pid);
  description += Format("E: HID_PHYS=usb-emulated-%u/input0\n", number);
  description += Format("E: HID_UNIQ=EMU%04u\n", plug);
  description += Format("E: MODALIAS=hid:b0003g0001v%08Xp%08X\n", vid, pid);
  description += "H: report_descriptor=" + Hex(kReportDescriptor) + "\n";
  description += "\n";
  description += "P: " + hidraw + "\n";
  description += "E: SUBSYSTEM=hidraw\n";
  description += Format("E: MAJOR=%u\nE: MINOR=%u\n", kHidrawMajor, number);
  description += "E: DEVNAME=" + device.devnode() + "\n";
  description += Format("A: dev=%u:%u\n", kHidrawMajor, number);
  // umockdev makes no "device" link for a class device; the kernel does.
  description += "L: device=../../../" + hidName + "\n";

  const UeventSending sending;  // the "add" events of the new devices
  if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
    throw std::runtime_error("umockdev_testbed_add_from_string: " + TakeError(error));
  }
  device.syspaths_ = {"/sys" + hidraw, "/sys" + hid, "/sys" + interface, "/sys" + usb};
  return device;
}

void HidrawTestbed::Unplug(EmulatedHidraw& device) {
  if (!device.plugged()) return;
  device.MarkUnplugged();
  std::erase(portsInUse_, device.port());
  const UeventSending sending;
  for (const std::string& path : device.syspaths_) {
    // The uevent reads its properties from sysfs, so it goes out before the entry goes.
    umockdev_testbed_uevent(testbed_, path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, path.c_str());
  }
}

void HidrawTestbed::SendUevent(const EmulatedHidraw& device, const std::string& action) {
  const UeventSending sending;
  umockdev_testbed_uevent(testbed_, device.syspath().c_str(), action.c_str());
}

// Drops the report ID, so 65 written bytes come back as 64. A report with no payload gets no
// answer, and the size check also keeps subspan(1) valid for an empty one.
void EchoReport(EmulatedHidraw& device, std::span<const std::uint8_t> report) {
  if (report.size() > 1) device.QueueInput(report.subspan(1));
}

}  // namespace padwright::testing
