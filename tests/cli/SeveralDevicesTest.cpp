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
  if (c.code == kExitUsage) {
    // Every loader is a candidate, in enumeration order, with its port and whether it opens.
    std::vector<std::string> ports;
    for (const auto& candidate : outcome.json["candidates"]) {
      ports.push_back(candidate["port"]);
      const std::size_t i = ports.size() - 1;
      EXPECT_EQ(candidate["path"], pad.Device(keys[i])->path);
      EXPECT_EQ(candidate["access"], c.bus[i] != Plug::LockedLoader);
    }
    EXPECT_EQ(ports, (std::vector<std::string>{PortOf(0), PortOf(1)}));
  } else if (c.code == kExitNoLoader && !c.device.empty()) {
    // A --device that names nothing there is told which loaders are.
    ASSERT_TRUE(outcome.json.contains("candidates"));
    EXPECT_EQ(outcome.json["candidates"].size(), c.bus.size());
  } else {
    EXPECT_FALSE(outcome.json.contains("candidates"));
  }
}

// info takes --device as update does: refused between two loaders without it, and with it only
// the loader named is opened and identified.
TEST(DeskInfo, TwoLoadersAreChosenByDevice) {
  Simulation simulation = VirtualSimulation("no-loader", SecondEdition());
  sim::SimulatedBus& pad = simulation.pad();
  const sim::DeviceKey first = pad.PlugLoader({}, "1-1");
  const sim::DeviceKey second = pad.PlugLoader({}, "1-2");

  InfoOptions info;
  info.json = true;
  testing::CapturedConsole refused;
  const testing::Outcome several =
      refused.Take(RunInfo(simulation.pad(), simulation.waiter(), refused.console, info), true);
  EXPECT_EQ(several.code, kExitUsage);
  EXPECT_EQ(several.json["result"], "several-loaders");
  EXPECT_EQ(pad.requestCount(), 0u);

  const std::uint32_t firstOpens = pad.Device(first)->opens;
  info.device = "1-2";
  testing::CapturedConsole chosen;
  const testing::Outcome outcome =
      chosen.Take(RunInfo(simulation.pad(), simulation.waiter(), chosen.console, info), true);
  EXPECT_EQ(outcome.code, kExitSuccess) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.json["port"], "1-2");
  EXPECT_GT(pad.Device(second)->opens, 0u);
  EXPECT_EQ(pad.Device(first)->opens, firstOpens) << "the other loader is not opened";
  EXPECT_TRUE(pad.Device(second)->present) << "info leaves the loader in ISP mode";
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
                                           DeskCase{"ADeviceThatIsNotThereNamesTheLoadersThatAre",
                                                    {Plug::Loader},
                                                    "9-9",
                                                    true,
                                                    kExitNoLoader,
                                                    "no-loader",
                                                    {"no ISP loader at 9-9", PortOf(0)},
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

// With --wait, a loader this user cannot open is told once and waited on; plugged in again with
// access (the rule installed), it is taken. Without that the wait ends as "no access", not as
// "no loader".
TEST(DeskAccess, AWaitTakesTheLoaderOnceAReplugGivesAccess) {
  for (const bool replug : {true, false}) {
    SCOPED_TRACE(replug);
    Simulation simulation = VirtualSimulation("no-loader", SecondEdition());
    sim::SimulatedBus& pad = simulation.pad();
    const sim::DeviceKey locked = pad.PlugLoader({}, "1-3");
    pad.SetRefuseOpen(locked, true);
    pad.SetPadReturn(GamepadIdentity(), Milliseconds{1500});
    if (replug) {
      pad.At(2000, [&pad, locked] {
        pad.Unplug(locked);
        pad.PlugLoader({}, "1-3");
      });
    }
    UpdateOptions options = testing::JsonUpdate();
    options.wait = true;
    options.waitLimit = 5000;
    const testing::Outcome outcome = testing::Update(simulation, options);

    const std::string told = "Waiting for access: the loader at " + pad.Device(locked)->path;
    const std::size_t first = outcome.err.find(told);
    EXPECT_NE(first, std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find(told, first + 1), std::string::npos) << "told once";
    if (replug) {
      EXPECT_EQ(outcome.code, kExitSuccess) << outcome.err;
      EXPECT_EQ(outcome.json["port"], "1-3");
      ASSERT_FALSE(pad.trace().empty());
      EXPECT_GE(pad.trace().front().timeUs, 2000u * 1000u) << "nothing sent before the replug";
    } else {
      EXPECT_EQ(outcome.code, kExitNoAccess) << outcome.err;
      EXPECT_EQ(outcome.json["result"], "no-access");
      EXPECT_EQ(pad.requestCount(), 0u);
    }
  }
}

}  // namespace
}  // namespace padwright::cli
