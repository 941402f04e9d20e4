// The wizard on a desk with more than one device, and with a loader this user cannot open.
#include <gtest/gtest.h>

#include <string>

#include "WizardTestSupport.h"
#include "app/WindowPolicy.h"

namespace padwright::wizard_testing {
namespace {

using Screens_ = std::vector<std::string>;

// Two loaders: the first in enumeration order is updated, and its pad coming back on its port is
// success although the other loader is still on the bus.
TEST_F(Wizard, WithTwoLoadersTheFirstIsUpdatedAndJudgedOnItsPort) {
  const sim::DeviceKey first = PlugLoader();
  const sim::DeviceKey second = PlugLoader();
  Start();
  RunUpdate();
  ASSERT_TRUE(RunUntilResult());

  EXPECT_TRUE(FirstShown(kSuccess).has_value()) << form->failureText();
  EXPECT_FALSE(FirstShown(kFailure).has_value());
  EXPECT_FALSE(pad.Device(first)->present);
  EXPECT_TRUE(pad.Device(second)->present) << "the other loader was not touched";
  bool backOnItsPort = false;
  for (const sim::DeviceInfo& d : pad.PresentDevices()) {
    if (d.kind == sim::DeviceKind::Gamepad) backOnItsPort = d.port == pad.Device(first)->port;
  }
  EXPECT_TRUE(backOnItsPort);
}

// A loader that cannot be opened keeps the waiting screen, with a line that names it and the fix;
// once it is plugged in again with access the ready screen comes and the line goes.
TEST_F(Wizard, ALoaderWithoutAccessIsNamedOnTheWaitingScreenUntilAReplug) {
  const sim::DeviceKey locked = PlugLoader();
  pad.SetRefuseOpen(locked, true);
  Start();

  EXPECT_EQ(window.Screen(), kWaitingFirst);
  const std::string path = pad.Device(locked)->path;
  EXPECT_NE(window.hintText().find(path), std::string::npos) << window.hintText();
  EXPECT_NE(window.hintText().find("Permission denied"), std::string::npos);
  EXPECT_NE(window.hintText().find("70-padwright.rules"), std::string::npos);
  EXPECT_EQ(form->hintText(), window.hintText());

  // Unplugged: nothing is there to name any more.
  pad.At(1000, [&] { pad.Unplug(locked); });
  window.RunFor(1500);
  EXPECT_EQ(window.hintText(), "");

  // Locked again, then plugged in after the rule was installed.
  pad.At(2000, [&] { pad.SetRefuseOpen(pad.PlugLoader(), true); });
  window.RunFor(1000);
  EXPECT_NE(window.hintText().find("cannot be opened"), std::string::npos);
  pad.At(3000, [&] { pad.Unplug(*pad.LoaderKey()); });
  pad.At(3500, [&] { PlugLoader(); });
  window.RunFor(1500);
  EXPECT_EQ(window.Screen(), kReady);
  EXPECT_EQ(window.hintText(), "");
  EXPECT_EQ(form->hintText(), "");
}

// Without any loader the waiting screen has no such line.
TEST_F(Wizard, NoLoaderAtAllShowsNoAccessLine) {
  pad.PlugOther("keyboard", 0x04F2, 0x0833);
  Start();
  EXPECT_EQ(window.Screen(), kWaitingFirst);
  EXPECT_EQ(window.hintText(), "");
}

// The pad plugged in running its firmware: the waiting screen says how to bring it up in update
// mode, as the command line does, until it is unplugged; in update mode the ready screen comes.
TEST_F(Wizard, ThePadPluggedInNormallyIsToldOnTheWaitingScreen) {
  const sim::DeviceKey normal = pad.PlugGamepad(kPad);
  Start();
  EXPECT_EQ(window.Screen(), kWaitingFirst);
  EXPECT_EQ(window.hintText(), PluggedInNormallyHint());
  EXPECT_NE(window.hintText().find("plugged in normally"), std::string::npos);
  EXPECT_NE(window.hintText().find("hold L3 and D-pad right"), std::string::npos);

  // Another device coming or going leaves the line; the pad's going takes it away.
  pad.At(500, [&] { pad.PlugOther("keyboard", 0x04F2, 0x0833); });
  window.RunFor(1000);
  EXPECT_EQ(window.hintText(), PluggedInNormallyHint());
  pad.At(1500, [&] { pad.Unplug(normal); });
  window.RunFor(1000);
  EXPECT_EQ(window.hintText(), "");

  // Back normally, then in update mode.
  sim::DeviceKey again{};
  pad.At(2500, [&] { again = pad.PlugGamepad(kPad); });
  window.RunFor(1000);
  EXPECT_EQ(window.hintText(), PluggedInNormallyHint());
  pad.At(3500, [&] { pad.Unplug(again); });
  pad.At(4000, [&] { PlugLoader(); });
  window.RunFor(1500);
  EXPECT_EQ(window.Screen(), kReady);
  EXPECT_EQ(window.hintText(), "");
}

// The no-access line: the adapter's own remedy where it gave one, else the system's usual one.
TEST(NoAccessHint, TakesTheAdaptersRemedyOverTheSystemsDefault) {
  const struct {
    const char* name;
    std::string remedy;
    HostSystem host;
    const char* says;
    const char* never;
  } cases[] = {
      {"adapter_remedy_linux", "log in at the seat, then replug it.", HostSystem::Linux,
       "log in at the seat, then replug it.", "70-padwright.rules"},
      {"adapter_remedy_windows", "join the plugdev group, then replug it.", HostSystem::Windows,
       "join the plugdev group", "another updater"},
      {"linux_default", "", HostSystem::Linux, "install 70-padwright.rules, then replug it.",
       "log in"},
      {"windows_default", "", HostSystem::Windows, "another updater", "70-padwright.rules"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InaccessibleDevice loader;
    loader.where.path = "/dev/hidraw7";
    loader.error = {13, "Permission denied", c.remedy};
    const std::string hint = NoAccessHint(loader, c.host);
    EXPECT_NE(hint.find("/dev/hidraw7: Permission denied"), std::string::npos) << hint;
    EXPECT_NE(hint.find(c.says), std::string::npos) << hint;
    EXPECT_EQ(hint.find(c.never), std::string::npos) << hint;
  }
}

}  // namespace
}  // namespace padwright::wizard_testing
