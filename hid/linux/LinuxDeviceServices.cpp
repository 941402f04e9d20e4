#include "hid/linux/LinuxDeviceServices.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "hid/linux/SysfsHidraw.h"
#include "hid/linux/UdevAccess.h"
#include "hid/linux/UniqueFd.h"

namespace padwright {
namespace {

struct UdevDeviceUnref {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
struct UdevMonitorUnref {
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevMonitorUnref>;

constexpr std::string_view kHidrawSubsystem = "hidraw";

// A hidraw node polls writable at all times, so a write the device still refuses is retried at
// this pace instead of in a tight loop.
constexpr int kWriteRetryPauseMs = 5;

bool Equals(const char* text, std::string_view expected) {
  return text != nullptr && expected == text;
}

// The end of one transfer's time-out, for the waits inside it.
class Deadline {
 public:
  explicit Deadline(Milliseconds timeout)
      : end_(Clock::now() + std::chrono::milliseconds(timeout)) {}

  // Whole milliseconds left, rounded up so that a wait never ends before the deadline.
  int RemainingMs() const {
    const auto left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms, INT_MAX));
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

// The errors a hidraw node gives once its device has left the bus.
bool MeansUnplugged(int error) {
  return error == ENODEV || error == EIO || error == EPIPE || error == ESHUTDOWN;
}

// Tells when the device behind one hidraw node is removed, from udev's own removal event: a node
// that is not the kernel's own character device (as under an emulator) need not hang up when its
// device goes, but udev always says so.
class RemovalWatch {
 public:
  RemovalWatch(udev* context, std::string devnode) : devnode_(std::move(devnode)) {
    monitor_.reset(udev_monitor_new_from_netlink(context, "udev"));
    if (!monitor_ ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), kHidrawSubsystem.data(),
                                                        nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_.get()) < 0) {
      monitor_.reset();
      return;
    }
    const int fd = udev_monitor_get_fd(monitor_.get());
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) monitor_.reset();
  }

  // The descriptor to poll beside the node's, or -1 without a monitor.
  int Fd() const { return monitor_ ? udev_monitor_get_fd(monitor_.get()) : -1; }

  // True once a removal of this node was taken, without looking for new events.
  bool Known() const { return removed_; }

  // Takes the pending events; true once one of them removed this node.
  bool Removed() {
    if (!monitor_) return removed_;
    while (UdevDevicePtr dev = UdevDevicePtr(udev_monitor_receive_device(monitor_.get()))) {
      const char* node = udev_device_get_devnode(dev.get());
      if (Equals(udev_device_get_action(dev.get()), "remove") && node != nullptr &&
          devnode_ == node) {
        removed_ = true;
      }
    }
    return removed_;
  }

 private:
  std::string devnode_;
  UdevMonitorPtr monitor_;
  bool removed_ = false;
};

enum class WaitResult { Ready, TimedOut, Gone, Failed };

// Waits in poll() for `events` on `fd` until the deadline (or only looks), starting over after
// signals. A hang-up or error of the node, or udev's removal of it, means the device has gone.
WaitResult WaitFor(int fd, short events, RemovalWatch& removal, const Deadline& deadline,
                   bool onlyLook = false) {
  for (;;) {
    const int timeoutMs = onlyLook ? 0 : deadline.RemainingMs();
    std::array<pollfd, 2> p{pollfd{fd, events, 0}, pollfd{removal.Fd(), POLLIN, 0}};
    const nfds_t count = p[1].fd >= 0 ? 2 : 1;
    const int r = ::poll(p.data(), count, timeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (count == 2 && (p[1].revents & POLLIN) != 0 && removal.Removed()) return WaitResult::Gone;
    if ((p[0].revents & POLLNVAL) != 0) return WaitResult::Failed;
    if ((p[0].revents & (POLLERR | POLLHUP)) != 0) return WaitResult::Gone;
    if ((p[0].revents & events) != 0) return WaitResult::Ready;
    if (r == 0 || timeoutMs == 0) return WaitResult::TimedOut;
    // Only udev spoke, of another node: wait on.
  }
}

// A relative sleep on the monotonic clock; a signal does not cut it short.
void SleepMs(Milliseconds ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) == EINTR) req = rem;
}

class HidrawConnection final : public HidConnection {
 public:
  HidrawConnection(UniqueFd fd, std::string path, std::shared_ptr<udev> context)
      : fd_(std::move(fd)), path_(std::move(path)), udev_(std::move(context)) {}

  std::optional<HidAttributes> GetAttributes() override {
    hidraw_devinfo info{};
    if (::ioctl(fd_.get(), HIDIOCGRAWINFO, &info) == 0) {
      return HidAttributes{static_cast<std::uint16_t>(info.vendor),
                           static_cast<std::uint16_t>(info.product), 0};
    }
    return AttributesFromUdev();
  }

  IoResult Write(std::span<const std::uint8_t> report, Milliseconds timeout) override {
    if (report.empty()) return {IoStatus::Failed, 0};
    const Deadline deadline(timeout);
    RemovalWatch& removal = Removal();
    bool refusedBefore = false;
    for (;;) {
      // The node itself fails a write once its device has gone; udev's word is only needed
      // where it does not (an emulated node), and is taken whenever a wait sees it.
      if (removal.Known()) return {IoStatus::Gone, 0};
      const ssize_t n = ::write(fd_.get(), report.data(), report.size());
      if (n >= 0) return {IoStatus::Completed, static_cast<std::size_t>(n)};
      if (errno == EINTR) continue;
      if (MeansUnplugged(errno)) return {IoStatus::Gone, 0};
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return {IoStatus::Failed, 0, std::strerror(errno)};
      }
      if (refusedBefore) {
        const int left = deadline.RemainingMs();
        if (left == 0) return {IoStatus::TimedOut, 0};
        SleepMs(static_cast<Milliseconds>(std::min(left, kWriteRetryPauseMs)));
      }
      refusedBefore = true;
      switch (WaitFor(fd_.get(), POLLOUT, removal, deadline)) {
        case WaitResult::Ready:
          break;
        case WaitResult::TimedOut:
          return {IoStatus::TimedOut, 0};
        case WaitResult::Gone:
          return {IoStatus::Gone, 0};
        case WaitResult::Failed:
          return {IoStatus::Failed, 0};
      }
    }
  }

  IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
    if (buffer.size() < 2) return {IoStatus::Failed, 0};
    const Deadline deadline(timeout);
    RemovalWatch& removal = Removal();
    // The first poll only looks; once it found nothing, the read is waiting, and a device lost
    // from then on was unplugged under it rather than having been gone from the start.
    bool waiting = false;
    for (;;) {
      switch (WaitFor(fd_.get(), POLLIN, removal, deadline, !waiting)) {
        case WaitResult::Ready:
          break;
        case WaitResult::TimedOut:
          if (waiting) return {IoStatus::TimedOut, 0};
          waiting = true;
          continue;
        case WaitResult::Gone:
          return Lost(waiting);
        case WaitResult::Failed:
          return {waiting ? IoStatus::Aborted : IoStatus::Failed, 0};
      }

      // The device has no numbered reports, so the kernel hands over the payload alone.
      const ssize_t n = ::read(fd_.get(), buffer.data() + 1, buffer.size() - 1);
      if (n > 0) {
        buffer[0] = 0;
        return {IoStatus::Completed, static_cast<std::size_t>(n) + 1};
      }
      if (n == 0) return {IoStatus::Completed, 0};
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        waiting = true;
        continue;
      }
      if (MeansUnplugged(errno)) return Lost(waiting);
      return {waiting ? IoStatus::Aborted : IoStatus::Failed, 0, std::strerror(errno)};
    }
  }

 private:
  // The device left the bus: under a waiting transfer it was unplugged then; a node that was
  // already dead when the read began never started one.
  static IoResult Lost(bool waiting) { return {waiting ? IoStatus::Gone : IoStatus::Failed, 0}; }

  // The removal watch starts with the first transfer, so that a scan that only opens the node to
  // read its identity does not set one up.
  RemovalWatch& Removal() {
    if (!removal_) removal_.emplace(udev_.get(), path_);
    return *removal_;
  }

  UdevDevicePtr HidrawDeviceFromNumber(const struct stat& st) const {
    if (!S_ISCHR(st.st_mode)) return {};
    UdevDevicePtr dev(udev_device_new_from_devnum(udev_.get(), 'c', st.st_rdev));
    if (!dev || !Equals(udev_device_get_subsystem(dev.get()), kHidrawSubsystem)) return {};
    return dev;
  }

  // The udev device of this node: by the number of the open node, else by the number the path
  // names now.
  UdevDevicePtr FindHidrawDevice() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) {
      if (UdevDevicePtr dev = HidrawDeviceFromNumber(st)) return dev;
    }
    if (::stat(path_.c_str(), &st) == 0) return HidrawDeviceFromNumber(st);
    return {};
  }

  std::optional<HidAttributes> AttributesFromUdev() const {
    const UdevDevicePtr hidraw = FindHidrawDevice();
    if (!hidraw) return std::nullopt;
    // The parent is owned by its child.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw.get(), "hid", nullptr);
    if (hid == nullptr) return std::nullopt;
    const char* hidId = udev_device_get_property_value(hid, "HID_ID");
    if (hidId == nullptr) return std::nullopt;
    return ParseHidId(hidId);
  }

  UniqueFd fd_;
  std::string path_;
  std::shared_ptr<udev> udev_;
  std::optional<RemovalWatch> removal_;
};

class UdevNotifications final : public DeviceNotifications {
 public:
  UdevNotifications(std::shared_ptr<udev> context, UdevMonitorPtr monitor)
      : udev_(std::move(context)), monitor_(std::move(monitor)) {}

  int PollFd() const override { return udev_monitor_get_fd(monitor_.get()); }

  std::vector<DeviceEvent> TakePending() override {
    std::vector<DeviceEvent> events;
    while (UdevDevicePtr dev = UdevDevicePtr(udev_monitor_receive_device(monitor_.get()))) {
      if (!Equals(udev_device_get_subsystem(dev.get()), kHidrawSubsystem)) continue;
      const char* action = udev_device_get_action(dev.get());
      DeviceChange change = DeviceChange::Other;
      if (Equals(action, "add")) {
        change = DeviceChange::Arrived;
      } else if (Equals(action, "remove")) {
        change = DeviceChange::Removed;
      } else {
        continue;
      }
      const char* node = udev_device_get_devnode(dev.get());
      events.push_back(DeviceEvent{change, DeviceClass::HidInterface, node != nullptr ? node : ""});
    }
    return events;
  }

 private:
  // The monitor holds a reference to the context; this one documents the lifetime.
  std::shared_ptr<udev> udev_;
  UdevMonitorPtr monitor_;
};

}  // namespace

LinuxDeviceServices::LinuxDeviceServices() : udev_(udev_new(), [](udev* u) { udev_unref(u); }) {
  if (!udev_) throw std::runtime_error("libudev: cannot create a udev context");
}

LinuxDeviceServices::~LinuxDeviceServices() = default;

std::vector<std::string> LinuxDeviceServices::ListHidInterfaces() {
  std::vector<std::string> paths;
  for (HidInterface& entry : DescribeHidInterfaces()) paths.push_back(std::move(entry.path));
  return paths;
}

std::vector<HidInterface> LinuxDeviceServices::DescribeHidInterfaces() {
  std::vector<HidInterface> interfaces;
  for (SysfsHidraw& node : ReadSysfsHidraw("/sys")) interfaces.push_back(std::move(node.entry));
  return interfaces;
}

std::unique_ptr<HidConnection> LinuxDeviceServices::Open(const std::string& path) {
  return OpenInterface(path).connection;
}

namespace {

// What the user can do about a node this user may not open, as udev's files tell it.
std::string AccessRemedy(const std::string& node, int error) {
  const AccessDiagnosis diagnosis = DiagnoseRefusedOpen(node, error);
  const std::string rule = diagnosis.rule.empty() ? std::string(kUdevRuleName) : diagnosis.rule;
  switch (diagnosis.kind) {
    case RefusedAccess::NotRefused:
      return {};
    case RefusedAccess::RuleMissing:
      return "install the udev rule " + std::string(kUdevRuleName) +
             " (the padwright-cli package ships it), then unplug the pad and plug it in again";
    case RefusedAccess::RuleNotApplied:
      return "the udev rule " + rule +
             " is installed but this node was made before it: unplug the pad and plug it in "
             "again";
    case RefusedAccess::NotAtSeat:
      return "the udev rule " + rule +
             " gives access to the user at the seat, and this session is not at it (SSH, a "
             "service): use the rule's GROUP= lines, then unplug the pad and plug it in again";
    case RefusedAccess::NotInGroup:
      return "the udev rule gives the node to the group " + diagnosis.group +
             ", which this user is not in: add the user to it, log in again, then unplug the pad "
             "and plug it in again";
  }
  return {};
}

}  // namespace

OpenResult LinuxDeviceServices::OpenInterface(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return {nullptr, OpenError{error, std::strerror(error), AccessRemedy(path, error)}};
  }
  return {std::make_unique<HidrawConnection>(UniqueFd(fd), path, udev_), {}};
}

std::uint32_t LinuxDeviceServices::TickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void LinuxDeviceServices::Sleep(Milliseconds ms) {
  SleepMs(ms);
}

std::unique_ptr<DeviceNotifications> LinuxDeviceServices::RegisterForNotifications() {
  UdevMonitorPtr monitor(udev_monitor_new_from_netlink(udev_.get(), "udev"));
  if (!monitor) return nullptr;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), kHidrawSubsystem.data(),
                                                      nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0) {
    return nullptr;
  }
  const int fd = udev_monitor_get_fd(monitor.get());
  if (fd < 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return nullptr;
  return std::make_unique<UdevNotifications>(udev_, std::move(monitor));
}

}  // namespace padwright
