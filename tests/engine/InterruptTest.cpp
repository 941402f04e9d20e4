// A run asked to stop: it stops at the next safe point, never starts the half-written firmware,
// and leaves the loader in ISP mode, so a new run on the same pad completes the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "editions/EditionProfile.h"
#include "isp/IspPacket.h"
#include "isp/StopRequest.h"
#include "isp/UpdateEngine.h"
#include "sim/SimulatedBus.h"
#include "tests/support/PrintByName.h"
#include "tests/support/SimFlash.h"

namespace padwright {
namespace {

using testsupport::ExpectedFlash;
using testsupport::FlashUnderImage;
using testsupport::RequestCommands;

constexpr UsbIdentity kPad{0x0416, 0x7390};

enum class StopAt { BeforeConnect, BeforeProgramming, AfterChunk };

using testsupport::PrintTo;

struct InterruptCase {
  const char* name;
  StopAt at;
  std::size_t chunksAcknowledged = 0;  // StopAt::AfterChunk: the stop comes after this many
  FailurePhase phase;
  std::size_t chunk = 0;
  std::uint32_t bytesWritten = 0;
  const char* description;
};

class EngineInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(EngineInterrupt, StopsAtASafePointAndANewRunOnTheSamePadSucceeds) {
  const InterruptCase& c = GetParam();
  sim::SimulatedBus pad;
  pad.PlugLoader();
  const sim::DeviceKey loader = *pad.LoaderKey();
  StopRequest stop;
  {
    UpdateEngine engine(pad, SecondEdition(), kPad);
    engine.SetStopRequest(&stop);
    bool programming = false;
    std::size_t acknowledged = 0;
    const auto stopAfterChunks = [&](std::size_t chunks) {
      if (programming && c.at == StopAt::AfterChunk && chunks == c.chunksAcknowledged)
        stop.Request();
    };
    // Position 18: the first packet's reply is in; the pump: one more Continue acknowledged.
    engine.SetHooks({[&](const RunProgress& progress) {
                       if (progress.barPosition() == 18) stopAfterChunks(0);
                     },
                     [&] {
                       if (programming) stopAfterChunks(++acknowledged);
                     }});
    ASSERT_TRUE(engine.OpenLoader());
    if (c.at == StopAt::BeforeConnect) stop.Request();
    const bool connected = engine.ConnectForUpdate();
    if (c.at == StopAt::BeforeConnect) {
      EXPECT_FALSE(connected);
    } else {
      ASSERT_TRUE(connected) << DescribeFailure(engine.lastFailure());
      if (c.at == StopAt::BeforeProgramming) stop.Request();
      programming = true;
      EXPECT_FALSE(engine.ProgramForUpdate());
    }
    const UpdateFailure failure = engine.lastFailure();
    EXPECT_EQ(failure.cause, FailureCause::Interrupted);
    EXPECT_EQ(failure.phase, c.phase);
    EXPECT_EQ(failure.chunk, c.chunk);
    EXPECT_EQ(failure.bytesWritten, c.bytesWritten);
    EXPECT_EQ(DescribeFailure(failure), c.description);
    EXPECT_EQ(CauseName(failure.cause), "interrupted");

    // The ordinary end of a session: after a stop it does not start the firmware.
    engine.EndSession();
    EXPECT_TRUE(engine.deviceHandle().IsClosed());
    EXPECT_FALSE(engine.session().connected);
  }
  const auto commands = RequestCommands(pad);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kCmdRunAprom), 0);
  if (c.at == StopAt::AfterChunk) {
    // Exactly the acknowledged packets went out: the first packet and the Continues before the
    // stop.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kCmdContinue),
              static_cast<std::ptrdiff_t>(c.chunksAcknowledged));
  }
  ASSERT_EQ(pad.LoaderKey(), loader) << "the loader stays on the bus in ISP mode";
  EXPECT_FALSE(pad.loader()->runRequested());

  // Again, on the same pad, without a stop: the whole image is written and started.
  pad.ClearTrace();
  UpdateEngine again(pad, SecondEdition(), kPad);
  ASSERT_TRUE(again.OpenLoader());
  ASSERT_TRUE(again.ConnectForUpdate()) << DescribeFailure(again.lastFailure());
  ASSERT_TRUE(again.ProgramForUpdate()) << DescribeFailure(again.lastFailure());
  EXPECT_EQ(FlashUnderImage(pad, again), ExpectedFlash(again));
  again.EndSession();
  EXPECT_EQ(RequestCommands(pad).back(), kCmdRunAprom);
}

INSTANTIATE_TEST_SUITE_P(
    Points, EngineInterrupt,
    ::testing::Values(
        InterruptCase{.name = "BeforeConnect",
                      .at = StopAt::BeforeConnect,
                      .phase = FailurePhase::Sync,
                      .description = "stopped on request before programming"},
        InterruptCase{.name = "BeforeProgramming",
                      .at = StopAt::BeforeProgramming,
                      .phase = FailurePhase::ProgramSync,
                      .description = "stopped on request before any of the 69504 bytes was "
                                     "written, without starting the firmware"},
        InterruptCase{.name = "AfterTheFirstPacket",
                      .at = StopAt::AfterChunk,
                      .chunksAcknowledged = 0,
                      .phase = FailurePhase::Chunk,
                      .chunk = 1,
                      .bytesWritten = 48,
                      .description = "stopped on request after 48 of 69504 bytes, without "
                                     "starting the firmware"},
        InterruptCase{.name = "HalfwayThrough",
                      .at = StopAt::AfterChunk,
                      .chunksAcknowledged = 620,
                      .phase = FailurePhase::Chunk,
                      .chunk = 621,
                      .bytesWritten = 48 + 620 * 56,
                      .description = "stopped on request after 34768 of 69504 bytes, without "
                                     "starting the firmware"}),
    [](const ::testing::TestParamInfo<InterruptCase>& param) { return param.param.name; });

}  // namespace
}  // namespace padwright
