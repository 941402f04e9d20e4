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
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace padwright {
namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

struct UdevDeviceUnref {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
struct UdevEnumerateUnref {
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
struct UdevMonitorUnref {
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevEnumerateUnref>;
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

enum class WaitResult { Ready, TimedOut, Failed };

// Waits in poll() for `events` on `fd` until the deadline, starting over after signals.
WaitResult WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, deadline.RemainingMs());
    if (r < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (r == 0) return WaitResult::TimedOut;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return WaitResult::Failed;
    return WaitResult::Ready;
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
  HidrawConnection(UniqueFd fd, std::string path, std::shared_ptr<udev> context,
                   std::shared_ptr<std::mutex> contextMutex)
      : fd_(std::move(fd)),
        path_(std::move(path)),
        udev_(std::move(context)),
        udevMutex_(std::move(contextMutex)) {}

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
    bool refusedBefore = false;
    for (;;) {
      const ssize_t n = ::write(fd_.get(), report.data(), report.size());
      if (n >= 0) return {IoStatus::Completed, static_cast<std::size_t>(n)};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::Failed, 0};
      if (refusedBefore) {
        const int left = deadline.RemainingMs();
        if (left == 0) return {IoStatus::TimedOut, 0};
        SleepMs(static_cast<Milliseconds>(std::min(left, kWriteRetryPauseMs)));
      }
      refusedBefore = true;
      switch (WaitFor(fd_.get(), POLLOUT, deadline)) {
        case WaitResult::Ready:
          break;
        case WaitResult::TimedOut:
          return {IoStatus::TimedOut, 0};
        case WaitResult::Failed:
          return {IoStatus::Failed, 0};
      }
    }
  }

  IoResult Read(std::span<std::uint8_t> buffer, Milliseconds timeout) override {
    if (buffer.size() < 2) return {IoStatus::Failed, 0};
    const Deadline deadline(timeout);
    // The first poll only looks; once it found nothing, the read is waiting, and a device lost
    // from then on aborted it rather than having been gone from the start.
    bool waiting = false;
    for (;;) {
      pollfd p{fd_.get(), POLLIN, 0};
      const int r = ::poll(&p, 1, waiting ? deadline.RemainingMs() : 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        return {IoStatus::Failed, 0};
      }
      if (r == 0) {
        if (waiting) return {IoStatus::TimedOut, 0};
        waiting = true;
        continue;
      }
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Lost(waiting);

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
      return Lost(waiting);
    }
  }

 private:
  static IoResult Lost(bool waiting) { return {waiting ? IoStatus::Aborted : IoStatus::Failed, 0}; }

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
    const std::lock_guard lock(*udevMutex_);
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
  std::shared_ptr<std::mutex> udevMutex_;
};

class UdevNotifications final : public DeviceNotifications {
 public:
  UdevNotifications(std::shared_ptr<udev> context, std::shared_ptr<std::mutex> contextMutex,
                    UdevMonitorPtr monitor)
      : udev_(std::move(context)),
        udevMutex_(std::move(contextMutex)),
        monitor_(std::move(monitor)) {}
  ~UdevNotifications() override {
    const std::lock_guard lock(*udevMutex_);
    monitor_.reset();
  }
  UdevNotifications(const UdevNotifications&) = delete;
  UdevNotifications& operator=(const UdevNotifications&) = delete;

  int PollFd() const override { return udev_monitor_get_fd(monitor_.get()); }

  std::vector<DeviceEvent> TakePending() override {
    std::vector<DeviceEvent> events;
    const std::lock_guard lock(*udevMutex_);
    while (UdevDevicePtr dev = UdevDevicePtr(udev_monitor_receive_device(monitor_.get()))) {
      if (!Equals(udev_device_get_subsystem(dev.get()), kHidrawSubsystem)) continue;
      const char* action = udev_device_get_action(dev.get());
      std::uint32_t code = 0;
      if (Equals(action, "add")) {
        code = kDeviceArrival;
      } else if (Equals(action, "remove")) {
        code = kDeviceRemoveComplete;
      } else {
        continue;
      }
      const char* node = udev_device_get_devnode(dev.get());
      events.push_back(DeviceEvent{code, kDevTypDeviceInterface, node != nullptr ? node : ""});
    }
    return events;
  }

 private:
  // The monitor holds a reference to the context; this one documents the lifetime.
  std::shared_ptr<udev> udev_;
  std::shared_ptr<std::mutex> udevMutex_;
  UdevMonitorPtr monitor_;
};

}  // namespace

std::optional<HidAttributes> ParseHidId(std::string_view hidId) {
  std::array<std::uint32_t, 3> fields{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const bool last = i + 1 == fields.size();
    const std::size_t end = last ? hidId.size() : hidId.find(':', pos);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view field = hidId.substr(pos, end - pos);
    if (field.empty() || field.size() > 8) return std::nullopt;
    const char* first = field.data();
    const char* stop = first + field.size();
    const auto [ptr, ec] = std::from_chars(first, stop, fields[i], 16);
    if (ec != std::errc{} || ptr != stop) return std::nullopt;
    pos = end + 1;
  }
  constexpr std::uint32_t kMaxId = std::numeric_limits<std::uint16_t>::max();
  if (fields[1] > kMaxId || fields[2] > kMaxId) return std::nullopt;
  return HidAttributes{static_cast<std::uint16_t>(fields[1]), static_cast<std::uint16_t>(fields[2]),
                       0};
}

LinuxDeviceServices::LinuxDeviceServices()
    : udev_(udev_new(), [](udev* u) { udev_unref(u); }),
      udevMutex_(std::make_shared<std::mutex>()) {
  if (!udev_) throw std::runtime_error("libudev: cannot create a udev context");
}

LinuxDeviceServices::~LinuxDeviceServices() = default;

std::vector<std::string> LinuxDeviceServices::ListHidInterfaces() {
  struct Node {
    unsigned long number;
    std::string path;
  };
  std::vector<Node> nodes;

  const std::lock_guard lock(*udevMutex_);
  const UdevEnumeratePtr enumeration(udev_enumerate_new(udev_.get()));
  if (!enumeration ||
      udev_enumerate_add_match_subsystem(enumeration.get(), kHidrawSubsystem.data()) < 0 ||
      udev_enumerate_scan_devices(enumeration.get()) < 0) {
    return {};
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
    const UdevDevicePtr dev(
        udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
    if (!dev) continue;
    const char* node = udev_device_get_devnode(dev.get());
    if (node == nullptr) continue;
    unsigned long number = std::numeric_limits<unsigned long>::max();
    if (const char* sysnum = udev_device_get_sysnum(dev.get()); sysnum != nullptr) {
      const char* stop = sysnum + std::strlen(sysnum);
      unsigned long parsed = 0;
      const auto [ptr, ec] = std::from_chars(sysnum, stop, parsed);
      if (ec == std::errc{} && ptr == stop) number = parsed;
    }
    nodes.push_back(Node{number, node});
  }

  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    return a.number != b.number ? a.number < b.number : a.path < b.path;
  });
  std::vector<std::string> paths;
  paths.reserve(nodes.size());
  for (Node& n : nodes) paths.push_back(std::move(n.path));
  return paths;
}

std::unique_ptr<HidConnection> LinuxDeviceServices::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::make_unique<HidrawConnection>(UniqueFd(fd), path, udev_, udevMutex_);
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
  const std::lock_guard lock(*udevMutex_);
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
  return std::make_unique<UdevNotifications>(udev_, udevMutex_, std::move(monitor));
}

}  // namespace padwright
