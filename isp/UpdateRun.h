// The update run, whole: which loader to take and opening it, connecting, programming, ending the
// session and the judgement (the loader gone, the pad back where the loader was plugged in),
// with the stop request, ending in one typed outcome. Every front drives this object and renders
// what it reports; none of them takes the steps itself.
//
// A run reports as it goes through RunEvents: the phase it enters, its progress, the firmware
// about to be started, each look of the judgement and its outcome. A front that has to keep a
// window alive meanwhile gives hooks for its message pump and its painting (EngineHooks).
//
// Two ways to judge: JudgeNow looks once (the window's timer decides when, and asks again while
// the run waits for the pad), AwaitJudgement looks as soon as something changes on the bus until
// the deadline (the command line and the station). Both keep the same times, from the end of the
// session: the loader must be gone at the first look, the pad back by the deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "hid/DeviceHandle.h"
#include "hid/DeviceServices.h"
#include "hid/DeviceWaiter.h"
#include "hid/HidDiscovery.h"
#include "isp/FailureAdvice.h"
#include "isp/RunProgress.h"
#include "isp/StopRequest.h"
#include "isp/UpdateEngine.h"
#include "isp/UpdateFailure.h"

namespace padwright {

// The first look of the judgement, after the end of the session: a loader still there then has
// stayed.
inline constexpr Milliseconds kJudgementFirstLookMs = 5000;
// The latest the pad may come back, after the end of the session. A pad that restarts on a port
// where the system has not seen it before may take tens of seconds (the system installs a new
// device node for it); one that is not back by then is not coming.
inline constexpr Milliseconds kPadReturnDeadlineMs = 30000;

enum class RunPhase {
  WaitingForLoader,  // no loader to take yet (or one this user cannot open); waiting for a change
  Connecting,        // the loader is open; the connect sequence runs
  Programming,       // the image is being written
  StartingFirmware,  // the image verified; the loader is about to be told to start it
  WaitingForPad,     // the session has ended; the judgement waits for the pad (JudgeNow: the
                     // loader has gone, the pad is not back yet)
  Ended,             // the outcome is known
};

enum class RunResult {
  Success,      // programmed, verified, the loader gone and the pad back
  Programmed,   // programmed and verified; not judged yet
  Failure,      // see the failure
  Interrupted,  // stopped on request at a safe point
};

struct RunOutcome {
  RunResult result = RunResult::Failure;
  // Failure and Interrupted: why, at which step, what had been written, the system's reason.
  UpdateFailure failure;
  // The loader acknowledged the whole image and reported the expected checksum.
  bool programmed = false;
  // What the judgement saw, once it has looked.
  bool judged = false;
  bool loaderGone = false;
  bool padBack = false;

  bool succeeded() const { return result == RunResult::Success; }
  // A failure that running the update again cannot mend: the judgement has nothing to add.
  bool final() const { return result == RunResult::Failure && !AdviceFor(failure).retryHelps; }
};

// One look of the judgement at the bus.
struct BusLook {
  std::uint32_t timeMs = 0;
  bool loaderPresent = false;
  bool padBack = false;
  std::string port;  // where it looked; empty: anywhere
};

class RunEvents {
 public:
  virtual ~RunEvents() = default;
  virtual void OnPhase(RunPhase phase) { (void)phase; }
  // The search waits for a loader: none is there, or `locked` is there and cannot be opened.
  virtual void OnWaitingForLoader(const std::optional<InaccessibleDevice>& locked) { (void)locked; }
  virtual void OnProgress(const RunProgress& progress) { (void)progress; }
  // The connect sequence has identified the loader.
  virtual void OnIdentified(const IspSession& session) { (void)session; }
  virtual void OnBusLook(const BusLook& look) { (void)look; }
  virtual void OnOutcome(const RunOutcome& outcome) { (void)outcome; }
};

// How a search for the loader ended: found (the run holds it open), none there, one there that
// this user cannot open, several there and nothing to choose by, or stopped.
enum class Search { Found, Absent, NoAccess, Several, Interrupted };

struct LoaderSearch {
  Search outcome = Search::Absent;
  // NoAccess: the loader that cannot be opened, and why.
  std::optional<InaccessibleDevice> inaccessible;
  // Several: every loader present; Absent with a selector: the loaders that are there but were
  // not chosen.
  std::vector<MatchingDevice> candidates;
  // Absent: the pad is there, running its firmware (plugged in normally).
  bool padPresent = false;
};

struct SearchOptions {
  // Which loader: one USB port or one interface path; empty takes the only one there is, and
  // refuses to choose among several (the windows take the first instead: `takeFirst`).
  DeviceSelector selector;
  bool takeFirst = false;
  // Wait for a loader to come (with `waiter`), at most `waitLimit` (none: as long as it takes).
  bool wait = false;
  std::optional<Milliseconds> waitLimit;
};

class UpdateRun {
 public:
  // A run on `services` that writes `image` (until told otherwise) and judges by `gamepad`, the
  // pad's identity when it runs its firmware.
  UpdateRun(DeviceServices& services, const EditionProfile& image, UsbIdentity gamepad);

  // ---- inputs ----------------------------------------------------------------------------------
  void SetImage(const EditionProfile& image) { engine_.SetImage(image); }
  // The image chosen once the loader has identified itself; nullptr refuses the loader.
  void SetImageChoice(ImageChoice choose) { engine_.SetImageChoice(std::move(choose)); }
  void SetLoaderPolicy(LoaderPolicy policy) { engine_.SetLoaderPolicy(policy); }
  // Looked at before the connect sequence, between two packets of the image and while the
  // judgement waits (nullptr: never).
  void SetStopRequest(const StopRequest* stop) {
    stop_ = stop;
    engine_.SetStopRequest(stop);
  }
  void SetEvents(RunEvents* events) { events_ = events; }
  void SetHooks(EngineHooks hooks);
  void SetLinkObserver(LinkObserver* observer) { engine_.SetLinkObserver(observer); }
  // Without the loader's port, a pad that was not there before the update counts as back (see
  // UpdateEngine::judgedByPort). Where several runs may see the same pads come back (a station),
  // `claim` decides instead whether one of the pads that arrived (their interface paths, in
  // enumeration order) is this run's; it is asked at each look. nullptr: the first one counts.
  using PadClaim = std::function<bool(const std::vector<std::string>& arrived)>;
  void SetPadClaim(PadClaim claim) { padClaim_ = std::move(claim); }

  // ---- the loader ------------------------------------------------------------------------------
  // Looks for the loader as `options` say and keeps it open; with `wait`, until one comes (each
  // wait through `waiter`), the limit passes or the stop request is set.
  LoaderSearch FindLoader(const SearchOptions& options, DeviceWaiter* waiter = nullptr);
  // The first loader there is (the window's look), kept open; the handle is 0 when there is none.
  // Whatever the handle held before is closed.
  bool OpenLoader() { return engine_.OpenLoader(); }
  // One given interface, kept open when it is a loader.
  bool OpenLoaderAt(const std::string& path) { return engine_.OpenLoaderAt(path); }
  // Closes the loader handle (if open) and looks again.
  bool ReopenLoader();
  void ForgetLoader() { engine_.ForgetLoader(); }
  // Presence checks: looked up and closed again at once.
  bool LoaderPresent() { return engine_.LoaderPresent(); }
  bool GamepadPresent() { return engine_.GamepadPresent(); }
  // Whether the pad is back as the judgement counts it: on the updated loader's port, or without
  // one, a pad that was not there when the firmware was started.
  bool PadBack() { return engine_.GamepadBack(); }
  const DeviceHandle& loaderHandle() const { return engine_.deviceHandle(); }
  const HidInterface& loaderInterface() const { return engine_.loaderInterface(); }
  const std::optional<InaccessibleDevice>& inaccessibleLoader() const {
    return engine_.inaccessibleLoader();
  }
  std::vector<MatchingDevice> PresentLoaders() { return engine_.PresentLoaders(); }

  // ---- the run ---------------------------------------------------------------------------------
  // Updates the loader the handle holds: when it holds none (or `lookAgain`), the loader is looked
  // up first. Connects, programs and ends the session, which starts the new firmware after a
  // verified image (and never after a stop request). Returns Programmed, Failure or Interrupted;
  // the judgement follows.
  RunOutcome Execute(bool lookAgain = false);
  // Connects and identifies the loader, then ends the session without starting the firmware, so
  // the loader stays in update mode. Success, Failure or Interrupted.
  RunOutcome Identify();

  // The judgement of the last run in one look now. The loader handle is looked up again and kept
  // open when found (a front that follows the devices goes on from there). When the loader has
  // gone but the pad is not back and kPadReturnDeadlineMs has not passed since the session
  // ended, nothing is decided yet: the phase is WaitingForPad, the outcome stays Programmed, and
  // the caller looks again (at a device's arrival, at the latest after PadDeadlineLeft()).
  RunOutcome JudgeNow();
  // The time left until the pad's deadline (0 once it has passed).
  Milliseconds PadDeadlineLeft();
  // The judgement of the last run: looks whenever the bus changes, until the loader is gone and
  // the pad back, the loader still there at the first look (kJudgementFirstLookMs, or `settleMs`
  // when that is shorter), `settleMs` after the session ended, or the stop request.
  RunOutcome AwaitJudgement(DeviceWaiter& waiter, Milliseconds settleMs = kPadReturnDeadlineMs);

  // Ends the session: the firmware is started when a session is connected (never after a stop
  // request). Safe at any time, also repeatedly.
  void EndSession();
  // Ends the session, leaving the loader in update mode.
  void EndSessionWithoutStart() { engine_.EndSession(StartApplication::No); }

  // ---- what the run knows ----------------------------------------------------------------------
  const RunOutcome& outcome() const { return outcome_; }
  const RunProgress& progress() const { return engine_.progress(); }
  const IspSession& session() const { return engine_.session(); }
  const FirmwareImage& image() const { return engine_.image(); }
  const EditionProfile& edition() const { return engine_.edition(); }
  UsbIdentity gamepad() const { return engine_.gamepad(); }
  std::optional<std::uint16_t> reportedChecksum() const { return engine_.reportedChecksum(); }
  // The port the judgement looks at; empty when the loader's port was not known.
  const std::string& updatedPort() const { return engine_.updatedPort(); }
  DeviceServices& services() { return services_; }
  // The protocol underneath, for tests that look at the link or the session directly.
  const UpdateEngine& engine() const { return engine_; }

 private:
  void Phase(RunPhase phase);
  RunOutcome& End(RunOutcome outcome);
  bool StopRequested() const { return stop_ != nullptr && stop_->requested(); }
  // One look of the judgement: whether the updated loader is still there and the pad back.
  BusLook Look();
  RunOutcome Judged(const BusLook& look, std::uint32_t settleMs);

  DeviceServices& services_;
  UpdateEngine engine_;
  RunEvents* events_ = nullptr;
  const StopRequest* stop_ = nullptr;
  PadClaim padClaim_;
  RunOutcome outcome_;
  std::uint32_t sessionEndMs_ = 0;
};

}  // namespace padwright
