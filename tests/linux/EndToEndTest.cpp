// A whole update of the second edition through real hidraw nodes: discovery through udev, every
// request and reply through write() and read() on /dev/hidrawN, the emulated loader on the other
// side.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "editions/EditionProfile.h"
#include "hid/linux/LinuxDeviceServices.h"
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"
#include "sim/Cipher.h"
#include "sim/EmulatedLoader.h"
#include "testing/HidrawTestbed.h"

namespace padwright {
namespace {

using testing::EmulatedHidraw;
using testing::HidrawDeviceSetup;
using testing::HidrawTestbed;

std::uint32_t CommandOf(const std::vector<std::uint8_t>& request) {
  return request.size() == kReportSize ? GetLe32(std::span(request).subspan(1), kOffCommand) : 0;
}

TEST(LinuxEndToEnd, UpdatesTheSecondEditionThroughHidraw) {
  HidrawTestbed bed;
  LinuxDeviceServices os;
  const EditionProfile& edition = SecondEdition();

  sim::LoaderConfig config;
  config.enciphered = edition.enciphered;
  sim::EmulatedLoader loader(config);
  // The loader runs on umockdev's worker thread; the test looks at it once the run is over.
  std::mutex loaderMutex;

  // Discovery has to pass over other HID devices, one of them with the loader's vendor ID.
  bed.Plug({0x046D, 0xC52B});
  bed.Plug({LoaderVid, 0x7390});
  EmulatedHidraw& device =
      bed.Plug({LoaderVid, LoaderPid}, [&](EmulatedHidraw& self, std::span<const std::uint8_t> r) {
        const std::lock_guard lock(loaderMutex);
        if (std::optional<Report> reply = loader.OnRequest(r)) self.QueueReport(*reply);
      });

  UpdateEngine engine(os, edition, GamepadIdentity());
  // The Update run: find the loader, connect with the numbering restarted, program, end.
  engine.OpenLoader();
  ASSERT_TRUE(engine.deviceHandle().IsOpen());
  ASSERT_TRUE(engine.ConnectForUpdate()) << "LastError " << engine.link().lastError();
  ASSERT_TRUE(engine.ProgramForUpdate()) << "LastError " << engine.link().lastError();
  engine.EndSession();
  EXPECT_TRUE(engine.deviceHandle().IsClosed());

  const std::lock_guard lock(loaderMutex);
  EXPECT_TRUE(loader.runRequested());
  EXPECT_EQ(engine.reportedChecksum(), edition.expectedChecksum);

  const auto image = engine.image().bytes();
  std::vector<std::uint8_t> expected(image.begin(), image.end());
  if (edition.enciphered) sim::DecipherBytes(engine.image().startAddress(), expected);
  ASSERT_GT(expected.size(), 0u);
  const auto flash = loader.aprom().subspan(engine.image().startAddress(), expected.size());
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), expected.begin(), expected.end()))
      << "the flash differs from the image";

  // Every request crossed as one whole report, and the last one started the new firmware.
  const std::vector<std::vector<std::uint8_t>> writes = device.Writes();
  ASSERT_FALSE(writes.empty());
  for (const std::vector<std::uint8_t>& w : writes) {
    ASSERT_EQ(w.size(), kReportSize);
    ASSERT_EQ(w[0], 0) << "report ID";
  }
  EXPECT_EQ(CommandOf(writes.back()), kCmdRunAprom);
  EXPECT_EQ(writes.size(), loader.requestsHandled());
  EXPECT_EQ(device.PendingInput(), 0u) << "every reply was read";
}

}  // namespace
}  // namespace padwright
