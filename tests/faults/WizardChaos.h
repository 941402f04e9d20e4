// The wizard under random interleavings: a story of device arrivals and removals, clicks, close
// requests, loader faults and the pad's return, played on the headless window and the simulated
// pad's virtual clock, with the wizard's invariants checked all along:
//
//   - at every point where the window handles messages, the only connection open is the one the
//     loader's handle holds;
//   - a result screen shows success exactly when the judgement's rule holds at that moment: the
//     run's own verdict, the loader gone from the bus and the pad back under its own identity;
//     and when it shows success, the loader the run programmed holds the image byte for byte;
//   - no result screen shows while a run is in progress, and none earlier than five seconds
//     after the last run ended (a run is judged on its own time, whatever an earlier press left
//     pending);
//   - every run ends, in bounded virtual time;
//   - once the window has closed, no connection is left open.
//
// The same story runs in the fault tests (events from a seeded generator) and in the FuzzWizard
// target (events from the fuzzer's bytes). It reports violations as text and never aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "hid/DeviceServices.h"

namespace padwright::chaos {

enum class Action : std::uint8_t {
  PlugLoader,  // a: loader version choice (38, 35, 34, 39)
  UnplugLoader,
  PlugGamepad,
  UnplugGamepad,
  PlugOther,
  UnplugOther,    // a: which of the other devices present
  ClickButtons,   // where "Update", "Finished" and "Done" lie on top of each other
  ClickAnywhere,  // a, b: a point of the client area
  RequestClose,
  Fault,      // a: the simulator's fault kind, b: the request index it hits
  PadReturn,  // a: the pad's return delay after RunAprom in 50 ms steps; 255: never
  Nothing,    // only a point in time
  // The loader is pulled and "Update" pressed before the window has heard of the removal, at the
  // next point where the window handles messages: the press finds no loader and leaves its
  // judgement pending with "Update" still up.
  PullAndPress,
};
inline constexpr std::size_t kActionCount = 13;

struct Event {
  Milliseconds atMs = 0;
  Action action = Action::Nothing;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

enum class Shown { None, Success, Failure };

struct StoryResult {
  Shown lastResult = Shown::None;  // the last result screen that came up
  std::size_t successScreens = 0;
  std::size_t failureScreens = 0;
  std::size_t runsStarted = 0;   // Update runs that found the loader and began connecting
  std::size_t runsFinished = 0;  // ... and came to an end
  std::vector<std::string> violations;
};

// Events of a seeded story: the loader on the bus (mostly), one "Update" click early on, and
// `count` random events over `storyMs`, including at most one loader fault. Some stories pull the
// loader just as "Update" is pressed, plug it back and press again within the five seconds the
// first press's judgement waits.
std::vector<Event> RandomEvents(std::uint32_t seed, Milliseconds storyMs, std::size_t count);

// Events decoded from arbitrary bytes, four per event: action, time step (x 25 ms), a, b. The
// first byte, if any, chooses whether the loader is there at the start.
std::vector<Event> EventsFromBytes(std::span<const std::uint8_t> data);

class Story {
 public:
  // `edition` must outlive the story.
  Story(const EditionProfile& edition, UsbIdentity gamepad);
  ~Story();
  Story(const Story&) = delete;
  Story& operator=(const Story&) = delete;

  // Starts the window, plays the events (those at time 0 before the window's construction),
  // runs for `storyMs`, then closes the window as a user would and checks what it left.
  StoryResult Play(const std::vector<Event>& events, Milliseconds storyMs);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace padwright::chaos
