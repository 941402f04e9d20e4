// Reading the hidraw nodes from sysfs files: on a small sysfs tree of our own in a temporary
// directory, laid out as the kernel lays it out, and on the names and texts it consists of.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hid/linux/SysfsHidraw.h"

namespace padwright {
namespace {

namespace fs = std::filesystem;

TEST(SysfsHidrawTest, ThePortIsTheUsbDeviceWhoseInterfaceTheHidDeviceHangsOff) {
  struct Case {
    const char* path;
    const char* port;
  };
  const Case cases[] = {
      {"../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:0416:A316.0001/hidraw/hidraw3",
       "1-2"},
      // Behind two hubs: the hubs' names are on the path too; the device's is the one.
      {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4.2/3-1.4.2:1.1/"
       "0003:0416:7390.0009/hidraw/hidraw7",
       "3-1.4.2"},
      {"/devices/pci0000:00/0000:00:1d.0/usb2/2-10/2-10:1.0/0003:046D:C52B.0002/hidraw/hidraw1",
       "2-10"},
      // Not on a USB port of its own: Bluetooth (under a USB dongle), I2C, uhid.
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-8/1-8:1.0/bluetooth/hci0/hci0:256/"
       "0005:054C:09CC.0004/hidraw/hidraw4",
       ""},
      {"/devices/pci0000:00/0000:00:15.1/i2c_designware.1/i2c-1/i2c-ELAN0001:00/"
       "0018:04F3:3147.0003/hidraw/hidraw2",
       ""},
      {"/devices/virtual/misc/uhid/0003:0416:A316.0005/hidraw/hidraw5", ""},
      // An interface counts only under the USB device it belongs to (its name before the ':'):
      // under a hub's name, or another device's, it is no port.
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-3:1.0/0003:0416:A316.0001/hidraw/hidraw3", ""},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.1:1.0/0003:0416:A316.0001/hidraw/hidraw3",
       ""},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2.1/1-2:1.0/0003:0416:A316.0001/hidraw/hidraw3",
       ""},
      // A root hub alone is no port; neither are the names that only look alike.
      {"/devices/pci0000:00/0000:00:14.0/usb1/0003:0416:A316.0001/hidraw/hidraw0", ""},
      {"/devices/x/1-/a-2/1-2a/-3/hidraw/hidraw0", ""},
      // Not a hidraw node's path.
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:0416:A316.0001", ""},
      {"1-2/1-2:1.0/0003:0416:A316.0001/input/input7", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(UsbPortInDevicePath(c.path), c.port);
  }
}

TEST(SysfsHidrawTest, UeventValuesAreFoundByTheirWholeKey) {
  const std::string uevent =
      "DRIVER=hid-generic\nHID_ID_EXTRA=1\nHID_ID=0003:00000416:0000A316\nHID_NAME=a=b\n";
  EXPECT_EQ(UeventValue(uevent, "HID_ID"), "0003:00000416:0000A316");
  EXPECT_EQ(UeventValue(uevent, "HID_NAME"), "a=b");
  EXPECT_EQ(UeventValue("DEVNAME=hidraw3", "DEVNAME"), "hidraw3") << "no final line break";
  EXPECT_EQ(UeventValue(uevent, "HID"), std::nullopt);
  EXPECT_EQ(UeventValue(uevent, "ID"), std::nullopt);
  EXPECT_EQ(UeventValue("", "HID_ID"), std::nullopt);
}

// A sysfs tree in a temporary directory: class/hidraw entries linking into devices/, as the
// kernel makes them.
class FakeSysfs {
 public:
  FakeSysfs() {
    std::string pattern = (fs::temp_directory_path() / "padwright-sysfs-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "class/hidraw");
  }
  ~FakeSysfs() { fs::remove_all(root_); }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  // A hidraw node under `hidDevice` (a path below devices/), whose uevent holds `hidUevent`.
  void Node(const std::string& name, const std::string& hidDevice, const std::string& hidUevent,
            const std::string& devname) {
    const fs::path hid = root_ / "devices" / hidDevice;
    const fs::path node = hid / "hidraw" / name;
    fs::create_directories(node);
    Write(hid / "uevent", hidUevent);
    Write(node / "uevent", "MAJOR=243\nMINOR=0\nDEVNAME=" + devname + "\n");
    fs::create_symlink("../..", node / "device");
    fs::create_symlink("../../devices/" + hidDevice + "/hidraw/" + name,
                       root_ / "class/hidraw" / name);
  }

  std::string root() const { return root_.string(); }
  fs::path path() const { return root_; }

 private:
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  fs::path root_;
};

TEST(SysfsHidrawTest, ReadsEveryNodeWithItsIdentityAndPortOrderedByNumber) {
  FakeSysfs sysfs;
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/";
  sysfs.Node("hidraw10", usb + "1-3/1-3:1.0/0003:0416:A316.0003", "HID_ID=0003:00000416:0000A316\n",
             "hidraw10");
  sysfs.Node("hidraw2", usb + "1-1/1-1.4/1-1.4:1.0/0003:046D:C52B.0001",
             "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C52B\n", "hidraw2");
  // No HID_ID: only an open node can tell; and not on USB.
  sysfs.Node("hidraw3", "virtual/misc/uhid/0003:0001:0002.0002", "DRIVER=hid-generic\n", "hidraw3");
  // An interface other than the first; the uevent without a final line break.
  sysfs.Node("hidraw4", usb + "1-2/1-2:1.1/0003:0416:7390.0004", "HID_ID=0003:00000416:00007390",
             "hidraw4");
  // Not a hidraw node.
  fs::create_directories(sysfs.path() / "class/hidraw/power");

  const std::vector<SysfsHidraw> nodes = ReadSysfsHidraw(sysfs.root());

  ASSERT_EQ(nodes.size(), 4u);
  struct Expected {
    unsigned long number;
    const char* path;
    const char* port;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
  };
  const Expected expected[] = {
      {2, "/dev/hidraw2", "1-1.4", std::pair{0x046D, 0xC52B}},
      {3, "/dev/hidraw3", "", std::nullopt},
      {4, "/dev/hidraw4", "1-2", std::pair{0x0416, 0x7390}},
      {10, "/dev/hidraw10", "1-3", std::pair{0x0416, 0xA316}},
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(nodes[i].number, expected[i].number);
    EXPECT_EQ(nodes[i].entry.path, expected[i].path);
    EXPECT_EQ(nodes[i].entry.port, expected[i].port);
    ASSERT_EQ(nodes[i].entry.identity.has_value(), expected[i].ids.has_value());
    if (expected[i].ids) {
      EXPECT_EQ(nodes[i].entry.identity->vendorId, expected[i].ids->first);
      EXPECT_EQ(nodes[i].entry.identity->productId, expected[i].ids->second);
    }
  }
}

// A hid device may have no uevent file to read (a driver that makes none, a read refused): the
// node is there all the same, with its port from its place and no identity (an open tells it).
TEST(SysfsHidrawTest, ANodeWhoseDeviceHasNoUeventStillCounts) {
  FakeSysfs sysfs;
  const std::string hid = "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:0416:A316.0001";
  sysfs.Node("hidraw5", hid, "HID_ID=0003:00000416:0000A316\n", "hidraw5");
  fs::remove(sysfs.path() / "devices" / hid / "uevent");

  const std::vector<SysfsHidraw> nodes = ReadSysfsHidraw(sysfs.root());
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].number, 5u);
  EXPECT_EQ(nodes[0].entry.path, "/dev/hidraw5");
  EXPECT_EQ(nodes[0].entry.port, "1-2");
  EXPECT_FALSE(nodes[0].entry.identity.has_value());
}

TEST(SysfsHidrawTest, NoClassDirectoryIsNoNodes) {
  FakeSysfs sysfs;
  fs::remove_all(sysfs.path() / "class");
  EXPECT_TRUE(ReadSysfsHidraw(sysfs.root()).empty());
}

}  // namespace
}  // namespace padwright
