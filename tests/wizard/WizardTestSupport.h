// The wizard on the headless window and the simulated pad: a fixture and what the stories look at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "editions/EditionProfile.h"
#include "isp/IspPacket.h"
#include "isp/UpdateRun.h"
#include "sim/Cipher.h"
#include "sim/SimulatedBus.h"
#include "testing/HeadlessWindow.h"
#include "tests/support/RunSequence.h"
#include "tests/support/SimFlash.h"

namespace padwright::wizard_testing {

// The pad's identity when it runs its firmware, as the tests build the engine with it.
inline constexpr UsbIdentity kPad{0x0416, 0x5020};

// The centre of the three buttons' shared bounds (256,391 128×32).
inline constexpr int kButtonsX = 256 + 64;
inline constexpr int kButtonsY = 391 + 16;

// The screens as ScreenShot::Describe names them.
inline const std::string kWaitingFirst = "Image12 Image20";
inline const std::string kReady = "Image13 Image21 BitBtn1";
inline const std::string kSuccess = "Image17 Image23 BitBtn2";
inline const std::string kFailure = "Image18 Image24 BitBtn3";

// Names a parameterised case after its `name` field.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& p) const {
    return p.param.name;
  }
};

class Wizard : public ::testing::Test {
 protected:
  explicit Wizard(const EditionProfile& edition = SecondEdition()) : run(pad, edition, kPad) {
    pad.SetPadReturn(kPad);
  }

  // Opens the window and handles what is pending, as the program's entry does.
  void Start() {
    form = &window.Open(run);
    window.ProcessMessages();
  }

  sim::DeviceKey PlugLoader(std::uint8_t version = 38) {
    sim::LoaderConfig config;
    config.version = version;
    config.enciphered = run.edition().enciphered;
    return pad.PlugLoader(config);
  }

  // A click where the three buttons lie on top of each other.
  void ClickButtons() { window.Click(kButtonsX, kButtonsY); }

  // Presses "Update" on the ready screen and runs until the run has ended.
  void RunUpdate(Milliseconds limitMs = 120000) {
    ASSERT_EQ(window.Screen(), kReady);
    ClickButtons();
    ASSERT_TRUE(window.RunUntil([this] { return form->ResultPending(); }, limitMs));
  }

  // Runs until the judgement is over: the result screen and its pause. A device change that came
  // during the pause may already have replaced the result picture when this returns.
  bool RunUntilResult(Milliseconds limitMs = 120000) {
    const std::size_t pauses = window.pauses().size();
    return window.RunUntil([this, pauses] { return window.pauses().size() > pauses; }, limitMs);
  }

  // The screen that was up at `timeUs`.
  std::string ScreenAt(std::uint64_t timeUs) const {
    std::string screen;
    for (const ScreenShot& s : window.screenLog())
      if (s.timeUs <= timeUs) screen = s.Describe();
    return screen;
  }

  // The screens painted from `fromUs` on.
  std::vector<std::string> ScreensFrom(std::uint64_t fromUs) const {
    std::vector<std::string> screens;
    for (const ScreenShot& s : window.screenLog())
      if (s.timeUs >= fromUs) screens.push_back(s.Describe());
    return screens;
  }
  std::vector<std::string> Screens() const { return ScreensFrom(0); }

  // The first time a screen was painted, if it was.
  std::optional<std::uint64_t> FirstShown(const std::string& screen) const {
    for (const ScreenShot& s : window.screenLog())
      if (s.Describe() == screen) return s.timeUs;
    return std::nullopt;
  }

  std::vector<int> Positions() const {
    std::vector<int> positions;
    for (const ProgressStep& p : window.progressLog()) positions.push_back(p.position);
    return positions;
  }

  std::vector<std::uint64_t> Ticks(TimerId timer) const {
    std::vector<std::uint64_t> times;
    for (const TimerTick& t : window.tickLog())
      if (t.timer == timer) times.push_back(t.timeUs);
    return times;
  }

  // The commands the loaders received, in order.
  std::vector<std::uint32_t> Commands() const { return testsupport::RequestCommands(pad); }
  std::size_t Count(std::uint32_t command) const {
    const auto commands = Commands();
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
  }

  // The image as the loader should hold it in flash, and what its flash holds.
  std::vector<std::uint8_t> ExpectedFlash() const { return testsupport::ExpectedFlash(run); }
  std::vector<std::uint8_t> Flash() const { return testsupport::FlashUnderImage(pad, run); }

  // The Continue packets a run of this edition's image sends.
  std::size_t Chunks() const { return testsupport::ChunksOf(run.image().size()); }

  sim::SimulatedBus pad;
  UpdateRun run;
  HeadlessWindow window{pad};
  TForm1* form = nullptr;  // owned by the window
};

}  // namespace padwright::wizard_testing
