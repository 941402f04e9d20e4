// The named scenarios, run end to end by a bare host over raw reports.
#include "sim/Scenarios.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "sim/Cipher.h"

namespace padwright::sim {
namespace {

using testing::MiniHost;

// Runs the named scenarios from the first sync to the return of the pad, with MiniHost as the
// host. A test builds a patterned image, turns it into HEX text for the edition, and applies a
// scenario, which plugs in a loader and arranges its faults. The host then connects, programs the
// image and compares the loader's checksum with Sum16 of the plain image. What the scenario did is
// read back from the bus: present devices, trace, programmed bytes and resends.
constexpr UsbIdentity kGamepad{0x0416, 0x7390};

// Intel HEX text for `image` at address 0, 16 bytes per record.
std::string HexText(const std::vector<std::uint8_t>& image) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  const auto put = [&text](std::uint8_t b) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  };
  for (std::size_t at = 0; at < image.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, image.size() - at);
    // The record type is 0 and adds nothing to the sum. The last record of a 3000-byte image has 8
    // bytes at 0x0BB0, so its sum starts at 0x08 + 0x0B + 0xB0 = 0xC3.
    std::uint8_t sum = static_cast<std::uint8_t>(n + (at >> 8) + (at & 0xFF));
    text += ':';
    put(static_cast<std::uint8_t>(n));
    // The address field is 16 bits wide, so the image must fit in 64 KiB.
    put(static_cast<std::uint8_t>(at >> 8));
    put(static_cast<std::uint8_t>(at));
    put(0);
    for (std::size_t i = 0; i < n; ++i) {
      put(image[at + i]);
      sum = static_cast<std::uint8_t>(sum + image[at + i]);
    }
    // The two's complement makes all bytes of the record add up to 0 modulo 256.
    put(static_cast<std::uint8_t>(-sum));
    text += '\n';
  }
  text += ":00000001FF\n";
  return text;
}

// The i >> 8 term keeps neighbouring 256-byte blocks from being identical: byte 0 is 0 while byte
// 256 is 1.
std::vector<std::uint8_t> Image(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return image;
}

class ScenarioTest : public ::testing::Test {
 protected:
  void Apply(std::string_view name, Milliseconds arrival = 0) {
    hex = HexText(image);
    edition.hexText = hex;
    ApplyScenario(pad, name, edition, kGamepad, arrival);
  }
  // Needs a loader that is already present, so a scenario with a later arrival must first be
  // advanced to it.
  MiniHost Host() { return MiniHost(pad, pad.Open(pad.Device(*pad.LoaderKey())->path)); }
  bool GamepadBack() {
    for (const DeviceInfo& d : pad.PresentDevices())
      if (d.kind == DeviceKind::Gamepad && d.attributes.productId == kGamepad.productId)
        return true;
    return false;
  }

  SimulatedBus pad;
  std::vector<std::uint8_t> image = Image(3000);
  std::string hex;
  EditionProfile edition{"second", "caption", {}, 0, false};
};

TEST_F(ScenarioTest, NamesAreListedAndUnknownOnesAreRefusedWithTheList) {
  const auto names = ScenarioNames();
  const std::vector<std::string_view> expected{
      "success", "v34", "v39", "damaged", "unplug", "no-return", "two-loaders", "pad-elsewhere"};
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
  for (std::string_view name : names) {
    EXPECT_TRUE(IsScenario(name));
    EXPECT_FALSE(ScenarioDescription(name).empty());
  }
  try {
    Apply("flood");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("flood"), std::string::npos);
    for (std::string_view name : names) EXPECT_NE(what.find(name), std::string::npos) << name;
  }
  EXPECT_TRUE(pad.PresentDevices().empty());
}

TEST_F(ScenarioTest, HexDataBytesCountsDataRecordsOnly) {
  EXPECT_EQ(HexDataBytes(HexText(image)), 3000u);
  // The first record is an extended address with two bytes of its own, which do not count; the
  // second holds the four data bytes.
  EXPECT_EQ(HexDataBytes(":020000040000FA\r\n:0400000001020304F2\r\n:00000001FF\r\n"), 4u);
  EXPECT_EQ(HexDataBytes(""), 0u);
}

TEST_F(ScenarioTest, SuccessProgramsTheImageAndThePadReturns) {
  Apply("success");
  MiniHost host = Host();
  ASSERT_TRUE(host.Connect());
  EXPECT_EQ(host.version(), 38);
  EXPECT_EQ(host.Program(image), Sum16(image));
  EXPECT_EQ(host.resends(), 0);
  ASSERT_TRUE(host.RunAprom());
  // The host would otherwise keep its handle until the test ends, and the count of open
  // connections below would not be 0.
  host.Close();
  pad.Sleep(5000);
  EXPECT_FALSE(pad.LoaderKey());
  EXPECT_TRUE(GamepadBack());
  EXPECT_EQ(pad.openConnections(), 0u);
}

TEST_F(ScenarioTest, TheLoaderArrivesWhenTold) {
  Apply("success", 2000);
  EXPECT_FALSE(pad.LoaderKey());
  pad.AdvanceTo(2000);
  ASSERT_TRUE(pad.LoaderKey());
  EXPECT_FALSE(pad.loader()->config().enciphered);
}

TEST_F(ScenarioTest, AnEncipheredEditionGetsAnEncipheredLoader) {
  edition.enciphered = true;
  Apply("success");
  ASSERT_TRUE(pad.loader());
  EXPECT_TRUE(pad.loader()->config().enciphered);
  auto wire = image;
  EncipherBytes(0, wire);
  MiniHost host = Host();
  ASSERT_TRUE(host.Connect());
  // The wire carries enciphered bytes but the checksum is that of the plain image, so the loader
  // must decipher before it sums.
  EXPECT_EQ(host.Program(wire), Sum16(image));
}

TEST_F(ScenarioTest, V34AnswersTheChecksumQueryAndV39IsRefused) {
  Apply("v34");
  MiniHost old = Host();
  ASSERT_TRUE(old.Connect());
  // Set by Connect, which announces the size only to versions below 35.
  EXPECT_EQ(pad.loader()->announcedApromSize(), kApromSize);
  EXPECT_EQ(old.Program(image), Sum16(image));

  SimulatedBus other;
  ApplyScenario(other, "v39", edition, kGamepad);
  MiniHost refused(other, other.Open(other.Device(*other.LoaderKey())->path));
  EXPECT_FALSE(refused.Connect());
  EXPECT_EQ(refused.version(), 39);
}

TEST_F(ScenarioTest, DamagedRepliesAreRepairedByResendAcrossImageSizes) {
  for (std::size_t size : {3000u, 300u, 120u, 49u, 48u}) {
    SimulatedBus fresh;
    image = Image(size);
    hex = HexText(image);
    edition.hexText = hex;
    ApplyScenario(fresh, "damaged", edition, kGamepad);
    MiniHost host(fresh, fresh.Open(fresh.Device(*fresh.LoaderKey())->path));
    ASSERT_TRUE(host.Connect()) << size;
    EXPECT_EQ(host.Program(image), Sum16(image)) << size;
    // The first packet carries 48 bytes and each Continue up to 56, rounded up. Sizes 3000, 300,
    // 120, 49 and 48 give 53, 5, 2, 1 and 0 Continues, hence 4, 4, 2, 1 and 0 resends, and one
    // short reply for the first three.
    const std::size_t continues = size <= 48 ? 0 : (size - 48 + 55) / 56;
    EXPECT_EQ(host.resends(), std::min<std::size_t>(continues, 4)) << size;
    int shortReplies = 0;
    for (const TraceEntry& e : fresh.trace())
      if (e.direction == TraceDirection::Reply && e.length < kReportSize) ++shortReplies;
    EXPECT_EQ(shortReplies, continues >= 2 ? 1 : 0) << size;
  }
}

TEST_F(ScenarioTest, UnplugPullsTheLoaderHalfwayThroughProgramming) {
  Apply("unplug");
  auto notifications = pad.RegisterForNotifications();
  MiniHost host = Host();
  ASSERT_TRUE(host.Connect());
  EXPECT_FALSE(host.Program(image));
  EXPECT_FALSE(pad.LoaderKey());
  // The loader object stays readable after the unplug. For 3000 bytes, more than 1000 and fewer
  // than 2000 must have been programmed.
  const std::uint32_t programmed = pad.loader()->programmedBytes();
  EXPECT_GT(programmed, image.size() / 3);
  EXPECT_LT(programmed, image.size() * 2 / 3);
  ASSERT_EQ(notifications->TakePending().size(), 1u);
}

TEST_F(ScenarioTest, NoReturnLeavesThePadAway) {
  Apply("no-return");
  MiniHost host = Host();
  ASSERT_TRUE(host.Connect());
  EXPECT_EQ(host.Program(image), Sum16(image));
  ASSERT_TRUE(host.RunAprom());
  pad.Sleep(60000);
  EXPECT_FALSE(pad.LoaderKey());
  EXPECT_FALSE(GamepadBack());
}

TEST_F(ScenarioTest, AVirtualRunIsTheSameEveryTime) {
  const auto run = [this](SimulatedBus& p) {
    ApplyScenario(p, "damaged", edition, kGamepad);
    MiniHost host(p, p.Open(p.Device(*p.LoaderKey())->path));
    host.Connect();
    host.Program(image);
    host.RunAprom();
    return std::make_pair(p.NowUs(), p.trace().size());
  };
  // The lambda bypasses Apply, so the HEX text has to be in the edition before the first run.
  hex = HexText(image);
  edition.hexText = hex;
  SimulatedBus a;
  SimulatedBus b;
  EXPECT_EQ(run(a), run(b));
}

}  // namespace
}  // namespace padwright::sim
