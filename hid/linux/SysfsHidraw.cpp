#include "hid/linux/SysfsHidraw.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace padwright {
namespace {

constexpr std::string_view kHidrawPrefix = "hidraw";
// A uevent file of a hid device is a few hundred bytes; more is never needed for its keys.
constexpr std::size_t kUeventLimit = 4096;

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The whole (small) file, or nullopt when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kUeventLimit, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

// Where a symbolic link points, or empty.
std::string ReadLink(const std::string& path) {
  std::array<char, 1024> target{};
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  return std::string(target.data(), static_cast<std::size_t>(n));
}

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A USB device's name in sysfs: bus, '-', then the port numbers from the root hub down, joined
// by '.' ("1-2", "3-1.4.2"). Interfaces carry a ':' and root hubs are "usbN", so neither passes.
bool IsUsbDeviceName(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !IsDigits(name.substr(0, dash))) return false;
  std::string_view ports = name.substr(dash + 1);
  for (;;) {
    const std::size_t dot = ports.find('.');
    if (!IsDigits(ports.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    ports.remove_prefix(dot + 1);
  }
}

std::optional<unsigned long> NodeNumber(std::string_view name) {
  if (!name.starts_with(kHidrawPrefix)) return std::nullopt;
  name.remove_prefix(kHidrawPrefix.size());
  unsigned long number = 0;
  const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (ec != std::errc{} || ptr != name.data() + name.size()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::string> UeventValue(std::string_view uevent, std::string_view key) {
  while (!uevent.empty()) {
    const std::size_t end = uevent.find('\n');
    const std::string_view line = uevent.substr(0, end);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    uevent.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string UsbPortInDevicePath(std::string_view devicePath) {
  // The node's place is .../<USB device>/<its interface>/<hid device>/hidraw/hidrawN: usbhid puts
  // the hid device straight under the USB interface it drives. A hid device reached any other way
  // (Bluetooth under a USB dongle, I2C, uhid) is not on a USB port of its own.
  std::vector<std::string_view> names;
  while (!devicePath.empty()) {
    const std::size_t slash = devicePath.rfind('/');
    names.push_back(slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1));
    if (slash == std::string_view::npos || names.size() == 5) break;
    devicePath = devicePath.substr(0, slash);
  }
  // Deepest first: hidrawN, "hidraw", the hid device, the interface, the USB device.
  if (names.size() < 5 || names[1] != kHidrawPrefix) return {};
  const std::string_view interface = names[3];
  const std::string_view usbDevice = names[4];
  const std::size_t colon = interface.find(':');
  if (colon == std::string_view::npos || interface.substr(0, colon) != usbDevice ||
      !IsUsbDeviceName(usbDevice)) {
    return {};
  }
  return std::string(usbDevice);
}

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

std::vector<SysfsHidraw> ReadSysfsHidraw(const std::string& sysfs) {
  const std::string classDir = sysfs + "/class/hidraw";
  const std::unique_ptr<DIR, DirClose> dir(::opendir(classDir.c_str()));
  if (!dir) return {};
  std::vector<SysfsHidraw> nodes;
  while (const dirent* item = ::readdir(dir.get())) {
    const std::string name = item->d_name;
    const std::optional<unsigned long> number = NodeNumber(name);
    if (!number) continue;
    const std::string entry = classDir + "/" + name;
    // The class entry links to the node's place in the device tree, which holds its ancestors;
    // the hid device above it carries the identity.
    const std::string place = ReadLink(entry);
    const std::optional<std::string> hid = ReadSmallFile(entry + "/device/uevent");
    if (place.empty() && !hid) continue;  // gone while the directory was read
    SysfsHidraw node;
    node.number = *number;
    // The kernel names every hidraw node after its class entry, and devtmpfs puts it in /dev.
    node.entry.path = "/dev/" + name;
    node.entry.port = UsbPortInDevicePath(place);
    if (hid) {
      if (const std::optional<std::string> hidId = UeventValue(*hid, "HID_ID")) {
        node.entry.identity = ParseHidId(*hidId);
      }
    }
    nodes.push_back(std::move(node));
  }
  std::sort(nodes.begin(), nodes.end(), [](const SysfsHidraw& a, const SysfsHidraw& b) {
    return a.number != b.number ? a.number < b.number : a.entry.path < b.entry.path;
  });
  return nodes;
}

}  // namespace padwright
