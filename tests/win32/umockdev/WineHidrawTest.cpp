// The emulated hidraw interfaces as wine's winebus meets them: the identity and report
// descriptor ioctls, whole reports both ways, a node that never becomes a controlling terminal,
// and what is left of a device after it is pulled.
#include "testing/HidrawTestbed.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace padwright::winetest {
namespace {

// The testbed under test.
using namespace padwright::testing;

// The nodes as the host bed plugs them for wine.
HidrawDeviceSetup WineSetup(std::uint16_t vid, std::uint16_t pid) {
  return HidrawDeviceSetup(vid, pid).Node(HidrawNode::Fifo);
}

class Node {
 public:
  explicit Node(const std::string& path, int flags = O_RDWR | O_NONBLOCK)
      : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
  ~Node() {
    if (fd_ >= 0) ::close(fd_);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  int fd() const { return fd_; }

  bool Readable(int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
  }

 private:
  int fd_;
};

TEST(WineHidraw, AnswersTheIdentityAndDescriptorIoctlsWinebusAsks) {
  HidrawTestbed bed;
  EmulatedHidraw& device = bed.Plug(WineSetup(0x0416, 0xA316));
  Node node(device.devnode());
  ASSERT_GE(node.fd(), 0) << std::strerror(errno);

  hidraw_devinfo info{};
  ASSERT_EQ(::ioctl(node.fd(), HIDIOCGRAWINFO, &info), 0);
  EXPECT_EQ(static_cast<std::uint16_t>(info.vendor), 0x0416);
  EXPECT_EQ(static_cast<std::uint16_t>(info.product), 0xA316);

  int size = 0;
  ASSERT_EQ(::ioctl(node.fd(), HIDIOCGRDESCSIZE, &size), 0);
  const std::span<const std::uint8_t> expected = ReportDescriptor();
  ASSERT_EQ(static_cast<std::size_t>(size), expected.size());
  hidraw_report_descriptor descriptor{};
  descriptor.size = static_cast<__u32>(size);
  ASSERT_EQ(::ioctl(node.fd(), HIDIOCGRDESC, &descriptor), 0);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), descriptor.value));
  // Ends its collection: a descriptor cut short or padded with a zero item fails wine's parser.
  EXPECT_EQ(expected.back(), 0xC0);

  char name[64] = {};
  EXPECT_GT(::ioctl(node.fd(), HIDIOCGRAWNAME(sizeof name), name), 0);
  EXPECT_STREQ(name, "Test device 0416:a316");
  EXPECT_TRUE(device.UnknownIoctls().empty());
}

TEST(WineHidraw, CarriesWholeReportsAndPollsReadableOnlyWhileOneWaits) {
  HidrawTestbed bed;
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> seen;
  EmulatedHidraw& device = bed.Plug(
      WineSetup(0x0416, 0xA316), [&](EmulatedHidraw& self, std::span<const std::uint8_t> report) {
        {
          const std::lock_guard lock(mutex);
          seen.emplace_back(report.begin(), report.end());
        }
        std::vector<std::uint8_t> reply(kInputReportSize, 0);
        reply[0] = report[1];
        reply[kInputReportSize - 1] = 0x5A;
        self.QueueInput(reply);
      });
  Node node(device.devnode());
  ASSERT_GE(node.fd(), 0);
  EXPECT_FALSE(node.Readable(0));

  std::vector<std::uint8_t> request(65, 0);
  request[1] = 0xA0;
  ASSERT_EQ(::write(node.fd(), request.data(), request.size()), 65);
  ASSERT_TRUE(node.Readable(2000));
  std::uint8_t reply[256] = {};
  ASSERT_EQ(::read(node.fd(), reply, sizeof reply), static_cast<ssize_t>(kInputReportSize));
  EXPECT_EQ(reply[0], 0xA0);
  EXPECT_EQ(reply[kInputReportSize - 1], 0x5A);
  EXPECT_FALSE(node.Readable(100)) << "the node stays readable after its only report was read";
  EXPECT_EQ(device.Writes().size(), 1u);
  const std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], request);
}

// winedevice.exe leads its own session and opens hidraw nodes without O_NOCTTY. A node that
// could become its controlling terminal would kill it with SIGHUP on unplugging.
TEST(WineHidraw, NeverBecomesTheControllingTerminalOfWhoOpensIt) {
  HidrawTestbed bed;
  EmulatedHidraw& device = bed.Plug(WineSetup(0x0416, 0xA316));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setsid() < 0) ::_exit(2);
    const int fd = ::open(device.devnode().c_str(), O_RDWR);
    if (fd < 0) ::_exit(3);
    // With a controlling terminal, opening /dev/tty works.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    ::_exit(tty >= 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the node became the controlling terminal; 2, 3: setup";
}

TEST(WineHidraw, PulledDeviceLeavesNoReadableNodeAndNoSysfsEntry) {
  HidrawTestbed bed;
  EmulatedHidraw& device = bed.Plug(WineSetup(0x0416, 0xA316));
  Node node(device.devnode());
  ASSERT_GE(node.fd(), 0);
  const std::vector<std::uint8_t> report(kInputReportSize, 7);
  device.QueueInput(report);
  ASSERT_TRUE(node.Readable(2000));

  bed.Unplug(device);
  EXPECT_FALSE(device.plugged());
  EXPECT_FALSE(node.Readable(100)) << "a report queued before the unplug is still announced";
  std::uint8_t buffer[64];
  EXPECT_LT(::read(node.fd(), buffer, sizeof buffer), 0);
  struct stat st {};
  EXPECT_NE(::stat("/sys/class/hidraw/hidraw100", &st), 0);
  // A device plugged later gets a node of its own.
  EXPECT_EQ(bed.Plug(WineSetup(0x0416, 0x7390)).devnode(), "/dev/hidraw101");
}

}  // namespace
}  // namespace padwright::winetest
