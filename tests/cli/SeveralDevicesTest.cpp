// Desks with more than one device: several loaders, a pad already on the bus, a loader this user
// cannot open. The command must name the loader it works on and judge the result on its port.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/Commands.h"
#include "sim/SimulatedBus.h"

namespace padwright::cli {
namespace {

using testing::VirtualSimulation;

// What stands on the bus besides the keyboard and the mouse, in plug order.
enum class Plug {
  Loader,           // a loader that answers
  LockedLoader,     // a loader this user cannot open
  PadAlreadyThere,  // the pad under its normal identity, untouched by the run
};

struct DeskCase {
  const char* name;
  std::vector<Plug> bus;  // the i-th entry sits on port "1-<i+1>"
  std::string device;     // --device; "node:<i>" stands for the i-th entry's interface path
  bool padReturns;        // the updated pad comes back (on its own port)
  int code;
  std::string result;
  std::vector<std::string> errParts;   // what stderr must name
  std::optional<std::size_t> updated;  // the entry whose loader received the run
};

std::string PortOf(std::size_t index) {
  return "1-" + std::to_string(index + 1);
}

class Desk : public ::testing::TestWithParam<DeskCase> {};

TEST_P(Desk, TheLoaderIsChosenAndJudgedOnItsPort) {
  const DeskCase& c = GetParam();
  Simulation simulation = VirtualSimulation("no-loader", SecondEdition());
  sim::SimulatedBus& pad = simulation.pad();
  const UsbIdentity gamepad = GamepadIdentity();
  std::vector<sim::DeviceKey> keys;
  for (std::size_t i = 0; i < c.bus.size(); ++i) {
    if (c.bus[i] == Plug::PadAlreadyThere) {
      keys.push_back(pad.PlugGamepad(gamepad, PortOf(i)));
      continue;
    }
    keys.push_back(pad.PlugLoader({}, PortOf(i)));
    if (c.bus[i] == Plug::LockedLoader) pad.SetRefuseOpen(keys.back(), true);
  }
  pad.SetPadReturn(gamepad, c.padReturns ? std::optional<Milliseconds>(1500) : std::nullopt);

  UpdateOptions options = testing::JsonUpdate();
  options.device = c.device;
  if (c.device.starts_with("node:")) {
    options.device = pad.Device(keys[std::stoul(c.device.substr(5))])->path;
  }
  const testing::Outcome outcome = testing::Update(simulation, options);

  EXPECT_EQ(outcome.code, c.code) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.json["result"], c.result);
  for (const std::string& part : c.errParts) {
    EXPECT_NE(outcome.err.find(part), std::string::npos) << part << " in\n" << outcome.err;
  }
  for (std::size_t i = 0; i < c.bus.size(); ++i) {
    if (c.bus[i] == Plug::PadAlreadyThere) continue;
    // The updated loader left the bus when its firmware started; every other stays untouched.
    EXPECT_EQ(pad.Device(keys[i])->present, c.updated != i) << "loader " << i;
  }
  if (!c.updated) {
    EXPECT_EQ(pad.requestCount(), 0u) << "no loader was spoken to";
  } else {
    EXPECT_EQ(outcome.json["port"], PortOf(*c.updated));
  }
}

INSTANTIATE_TEST_SUITE_P(Desks, Desk,
                         ::testing::Values(DeskCase{"TwoLoadersWithoutDeviceAreRefused",
                                                    {Plug::Loader, Plug::Loader},
                                                    "",
                                                    true,
                                                    kExitUsage,
                                                    "several-loaders",
                                                    {"--device", "1-1", "1-2"},
                                                    std::nullopt},
                                           DeskCase{"ALockedSecondLoaderStillMakesTwo",
                                                    {Plug::Loader, Plug::LockedLoader},
                                                    "",
                                                    true,
                                                    kExitUsage,
                                                    "several-loaders",
                                                    {"1-1", "1-2", "no access"},
                                                    std::nullopt},
                                           DeskCase{
                                               "DeviceByPortTakesThatLoaderAndTheOtherDoesNotCount",
                                               {Plug::Loader, Plug::Loader},
                                               "1-2",
                                               true,
                                               kExitSuccess,
                                               "success",
                                               {},
                                               1},
                                           DeskCase{"DeviceByNodeTakesThatLoader",
                                                    {Plug::Loader, Plug::Loader},
                                                    "node:0",
                                                    true,
                                                    kExitSuccess,
                                                    "success",
                                                    {},
                                                    0},
                                           DeskCase{"APadThatWasThereAllAlongIsNotThePadComingBack",
                                                    {Plug::PadAlreadyThere, Plug::Loader},
                                                    "",
                                                    false,
                                                    kExitPadNotBack,
                                                    "pad-not-back",
                                                    {},
                                                    1},
                                           DeskCase{"ThePadBackBesideAnotherPadIsSuccess",
                                                    {Plug::PadAlreadyThere, Plug::Loader},
                                                    "",
                                                    true,
                                                    kExitSuccess,
                                                    "success",
                                                    {},
                                                    1},
                                           DeskCase{"ALoaderThatCannotBeOpenedIsNamedWithTheFix",
                                                    {Plug::LockedLoader},
                                                    "",
                                                    true,
                                                    kExitNoAccess,
                                                    "no-access",
                                                    {"sim:hid#", "1-1", "Permission denied",
                                                     "70-padwright.rules", "plug"},
                                                    std::nullopt},
                                           DeskCase{"ADeviceThatIsNotThereIsNoLoader",
                                                    {Plug::Loader},
                                                    "9-9",
                                                    true,
                                                    kExitNoLoader,
                                                    "no-loader",
                                                    {},
                                                    std::nullopt}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The access line is one line on stderr, and the human result line still ends the run.
TEST(DeskAccess, OneLineOnStderrNamesTheNodeAndTheFix) {
  Simulation simulation = VirtualSimulation("no-loader", SecondEdition());
  const sim::DeviceKey locked = simulation.pad().PlugLoader({}, "3-1.4");
  simulation.pad().SetRefuseOpen(locked, true);
  UpdateOptions options;
  const testing::Outcome outcome = testing::Update(simulation, options);
  EXPECT_EQ(outcome.code, kExitNoAccess);
  const std::string path = simulation.pad().Device(locked)->path;
  EXPECT_EQ(outcome.err, "padwright-cli: the loader at " + path +
                             " (USB port 3-1.4) cannot be opened: Permission denied (error 13); "
                             "install the udev rule 70-padwright.rules (the padwright-cli package "
                             "ships it), then unplug the pad and plug it in again\n");
  EXPECT_NE(outcome.out.find("Update failed: the loader at " + path), std::string::npos);
}

}  // namespace
}  // namespace padwright::cli
