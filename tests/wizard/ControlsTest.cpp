// The window's controls: lookup by name, which control a click lands on, which device events the
// window acts on, and what it does with input while the result pause holds it.
#include <functional>
#include <string>
#include <vector>

#include "WizardTestSupport.h"
#include "tests/support/PrintByName.h"

namespace padwright::wizard_testing {
namespace {

using enum ControlId;

// Checks the control table on its own, then drives a TForm1 directly against a recording window
// and a simulated bus, with the tests delivering clicks, device events and timer calls themselves.
// Stacking is read as a control's position in FormDesign(): a later entry lies above an earlier
// one, and ControlAt picks click targets by that order among the visible controls. The pointer
// difference holds only while DesignOf returns a reference into that same table.
std::ptrdiff_t StackIndex(ControlId id) {
  return &DesignOf(id) - FormDesign().data();
}

TEST(FormDesign, PicturesAreFoundByTheNumberInTheirName) {
  for (int n : {10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25}) {
    const ControlDesign* c = FindComponent("Image" + std::to_string(n));
    ASSERT_NE(c, nullptr) << n;
    // The enumerator's value is the number in the name: Image20 has the value 20. From 20 up the
    // controls are strips, below that pictures.
    EXPECT_EQ(static_cast<int>(c->id), n);
    EXPECT_EQ(c->kind, n < 20 ? ControlKind::Picture : ControlKind::Strip) << n;
  }
  // Near misses: 9 and 26 lie just outside the numbering, 19 is the gap between pictures and
  // strips, and a different case or a leading zero must not match either.
  for (const char* name : {"Image9", "Image19", "Image26", "Image", "image10", "Image010"})
    EXPECT_EQ(FindComponent(name), nullptr) << name;
  ASSERT_NE(FindComponent("BitBtn2"), nullptr);
  EXPECT_EQ(FindComponent("BitBtn2")->id, BitBtn2);
}

TEST(FormDesign, TheButtonsShareOnePlaceAboveTheProgressBar) {
  for (const ControlDesign& c : FormDesign()) {
    if (c.kind == ControlKind::Picture || c.kind == ControlKind::Strip) {
      EXPECT_LT(StackIndex(c.id), StackIndex(ProgressBar1)) << c.name;
    }
  }
  EXPECT_LT(StackIndex(ProgressBar1), StackIndex(BitBtn1));
  EXPECT_LT(StackIndex(BitBtn1), StackIndex(BitBtn2));
  EXPECT_LT(StackIndex(BitBtn2), StackIndex(BitBtn3));

  for (ControlId id : {BitBtn2, BitBtn3}) {
    const Rect& a = DesignOf(BitBtn1).bounds;
    const Rect& b = DesignOf(id).bounds;
    // With equal bounds, position cannot tell the buttons apart; only visibility and stacking
    // decide which one a click gets.
    EXPECT_EQ(std::vector<int>({a.left, a.top, a.width, a.height}),
              std::vector<int>({b.left, b.top, b.width, b.height}));
  }
  // The bar lies under the upper half of the buttons only.
  EXPECT_TRUE(DesignOf(ProgressBar1).bounds.Contains(kButtonsX, 392));
  EXPECT_FALSE(DesignOf(ProgressBar1).bounds.Contains(kButtonsX, 415));
  EXPECT_EQ(DesignOf(BitBtn1).caption, "Update");
  EXPECT_EQ(DesignOf(BitBtn2).caption, "Finished");
  EXPECT_EQ(DesignOf(BitBtn3).caption, "Done");
}

// A window that only records what the form asks of it; its result pause runs a probe.
class ProbeWindow final : public FormWindow {
 public:
  void SetControlVisible(ControlId, bool) override {}
  void SetProgressPosition(int) override {}
  void SetTimer(TimerId, Milliseconds, bool) override {}
  void ProcessMessages() override {}
  void RepaintNow() override { ++repaints; }
  // Runs the probe synchronously, so it sees the form while the call that asked for the pause is
  // still in progress. Calling an empty std::function would throw, hence the check.
  void ResultPause(Milliseconds ms) override {
    pauses.push_back(ms);
    if (duringPause) duringPause();
  }
  void CloseWindow() override { ++closes; }
  HostSystem hostSystem() const override { return HostSystem::Linux; }

  std::function<void()> duringPause;
  std::vector<Milliseconds> pauses;
  int repaints = 0;
  int closes = 0;
};

class FormOnProbe : public ::testing::Test {
 protected:
  FormOnProbe() : run(pad, SecondEdition(), kPad) {}

  sim::SimulatedBus pad;
  UpdateRun run;
  ProbeWindow probe;
  // Declared last and so destroyed first, before the window and run it was built on.
  std::unique_ptr<TForm1> form;
};

using testsupport::PrintTo;

struct HitCase {
  const char* name;
  // Calls the form's screen methods directly, which reaches overlapping buttons without an update
  // run.
  std::function<void(TForm1&)> compose;  // from the waiting screen of a start without loader
  int x;
  int y;
  std::optional<ControlId> expected;
};

class ClickTarget : public FormOnProbe, public ::testing::WithParamInterface<HitCase> {};

TEST_P(ClickTarget, IsTheTopmostVisibleControl) {
  form = std::make_unique<TForm1>(probe, run);
  GetParam().compose(*form);
  EXPECT_EQ(form->ControlAt(GetParam().x, GetParam().y), GetParam().expected);
}

// The button's right edge is exclusive: x = 256 + 127 = 383 still hits BitBtn1, while 384 falls
// through to Image21. At x = 640 there is no control at all, so the answer is nullopt.
INSTANTIATE_TEST_SUITE_P(
    Screens, ClickTarget,
    ::testing::Values(HitCase{"WaitingStripOverThePicture", [](TForm1&) {}, kButtonsX, kButtonsY,
                              Image20},
                      HitCase{"ReadyUpdate", [](TForm1& f) { f.ShowReadyScreen(); }, kButtonsX,
                              kButtonsY, BitBtn1},
                      HitCase{"UpdateBeneathDone",
                              [](TForm1& f) {
                                f.ShowResultScreen(false);
                                // The ready screen does not take "Done" down, so both buttons are
                                // visible in one place and the higher one, BitBtn3, gets the
                                // click.
                                f.ShowReadyScreen();
                              },
                              kButtonsX, kButtonsY, BitBtn3},
                      HitCase{"UpdateBeneathFinished",
                              [](TForm1& f) {
                                f.ShowResultScreen(true);
                                f.ShowReadyScreen();
                              },
                              kButtonsX, kButtonsY, BitBtn2},
                      HitCase{"FinishedShownLastStaysBeneathDone",
                              [](TForm1& f) {
                                f.ShowResultScreen(false);
                                // The order of showing does not matter: BitBtn2 comes up last, yet
                                // BitBtn3 stands later in the table and stays on top.
                                f.ShowResultScreen(true);
                              },
                              kButtonsX, kButtonsY, BitBtn3},
                      HitCase{"ButtonCorner", [](TForm1& f) { f.ShowReadyScreen(); }, 256 + 127,
                              391 + 31, BitBtn1},
                      HitCase{"JustRightOfTheButton", [](TForm1& f) { f.ShowReadyScreen(); },
                              256 + 128, kButtonsY, Image21},
                      HitCase{"PictureAwayFromTheButtons", [](TForm1& f) { f.ShowReadyScreen(); },
                              10, 10, Image13},
                      HitCase{"OutsideTheClientArea", [](TForm1& f) { f.ShowReadyScreen(); }, 640,
                              10, std::nullopt}),
    CaseName());

TEST_F(FormOnProbe, ArrivalsActOnDeviceInterfacesOnlyAndRemovalsOnAnyType) {
  form = std::make_unique<TForm1>(probe, run);  // nothing on the bus: waiting
  pad.PlugLoader();

  // The loader is already on the bus, so an event wrongly acted on would open it and leave the
  // waiting screen. The first has the wrong class, the second the wrong kind of change.
  form->OnDeviceChange({DeviceChange::Arrived, DeviceClass::Other, ""});
  form->OnDeviceChange({DeviceChange::Other, DeviceClass::HidInterface, ""});
  EXPECT_TRUE(form->IsVisible(Image12));
  EXPECT_TRUE(run.loaderHandle().IsNone());

  form->OnDeviceChange({DeviceChange::Arrived, DeviceClass::HidInterface, ""});
  EXPECT_TRUE(form->IsVisible(Image13));
  EXPECT_TRUE(form->IsVisible(BitBtn1));
  EXPECT_TRUE(run.loaderHandle().IsOpen());

  pad.Unplug(*pad.LoaderKey());
  // The same class that was ignored for an arrival is enough for a removal: the form drops its
  // handle and goes back to waiting.
  form->OnDeviceChange({DeviceChange::Removed, DeviceClass::Other, ""});
  EXPECT_TRUE(form->IsVisible(Image12));
  EXPECT_FALSE(form->IsVisible(BitBtn1));
  EXPECT_TRUE(run.loaderHandle().IsNone());
}

TEST_F(FormOnProbe, TheResultPauseTakesNoClickNorCloseAndHoldsDeviceChanges) {
  form = std::make_unique<TForm1>(probe, run);
  run.EndSession();  // as every run leaves it: the handle invalid
  // A failed ASSERT inside the lambda leaves only the lambda, so this flag, set at its end, tells
  // the test whether the probe ran through.
  bool probed = false;
  probe.duringPause = [&] {
    EXPECT_TRUE(form->pausing());
    // "Done" is already up under the click, so the click is lost to the pause and not for want of
    // a target.
    ASSERT_EQ(form->ControlAt(kButtonsX, kButtonsY), BitBtn3);
    form->OnClickAt(kButtonsX, kButtonsY);
    form->OnCloseRequest();
    pad.PlugOther("keyboard", 0x046D, 0xC31C);
    form->OnDeviceChange({DeviceChange::Arrived, DeviceClass::HidInterface, "keyboard"});
    EXPECT_TRUE(form->IsVisible(Image18)) << "a device change waits for the pause to end";
    probed = true;
  };

  form->Timer3Timer();  // no loader, no pad: failure

  ASSERT_TRUE(probed);
  EXPECT_EQ(probe.pauses, std::vector<Milliseconds>{kResultPauseMs});
  // The click and the close request are dropped for good, not held back like the device change.
  EXPECT_EQ(probe.closes, 0);
  EXPECT_FALSE(form->closed());
  EXPECT_FALSE(form->pausing());
  EXPECT_FALSE(form->timer(TimerId::Timer3).enabled);
  // The keyboard's arrival, handled after the pause, found no loader: the waiting screen, with
  // "Done" still up.
  EXPECT_TRUE(form->IsVisible(Image12));
  EXPECT_FALSE(form->IsVisible(Image18));
  EXPECT_TRUE(form->IsVisible(BitBtn3));

  // The same click that the pause swallowed now closes the window, exactly once.
  form->OnClickAt(kButtonsX, kButtonsY);
  EXPECT_EQ(probe.closes, 1);
  EXPECT_TRUE(form->closed());
}

}  // namespace
}  // namespace padwright::wizard_testing
