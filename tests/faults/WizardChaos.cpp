#include "tests/faults/WizardChaos.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "app/FormWindow.h"
#include "app/Unit1.h"
#include "firmware/FirmwareImage.h"
#include "isp/UpdateRun.h"
#include "sim/Cipher.h"
#include "sim/SimulatedBus.h"
#include "testing/HeadlessWindow.h"

namespace padwright::chaos {

namespace {

// Where the three buttons lie on top of each other (256,391 128x32).
constexpr int kButtonsX = 256 + 64;
constexpr int kButtonsY = 391 + 16;

constexpr std::size_t kMaxOthers = 24;       // bystanders a story plugs at most
constexpr std::size_t kMaxViolations = 20;   // the rest would only repeat
constexpr Milliseconds kOvertimeMs = 60000;  // past the story: a run that never ends
constexpr Milliseconds kClosingLimitMs = 30000;

constexpr std::uint8_t kLoaderVersions[] = {38, 35, 34, 39};

}  // namespace

// ---- the story ----------------------------------------------------------------------------

class Story::Impl {
 public:
  Impl(const EditionProfile& edition, UsbIdentity gamepad)
      : edition_(edition),
        gamepad_(gamepad),
        run_(pad_, edition, gamepad),
        window_(pad_),
        checking_(window_, *this) {
    FirmwareImage image;
    if (image.Load(SplitLines(edition.hexText)).ok) {
      start_ = image.startAddress();
      const auto bytes = image.bytes();
      expected_.assign(bytes.begin(), bytes.end());
      if (edition.enciphered) sim::DecipherBytes(start_, expected_);
    }
    pad_.SetPadReturn(gamepad_);
  }

  StoryResult Play(const std::vector<Event>& events, Milliseconds storyMs) {
    for (const Event& e : events) {
      if (e.atMs == 0) {
        Apply(e);
      } else {
        pad_.At(e.atMs, [this, e] { Apply(e); });
      }
    }
    overtimeMs_ = storyMs + kOvertimeMs;

    form_ = &window_.Open(run_, &checking_);
    // Looked at every time the window handles messages; never fires.
    window_.When(
        [this] {
          Probe();
          return false;
        },
        [] {});
    window_.ProcessMessages();
    window_.RunUntil([this] { return form_->closed(); }, storyMs);

    // The user ends the program, as they would in the end.
    if (!form_->closed()) {
      window_.RequestClose();
      window_.RunUntil([this] { return form_->closed(); }, kClosingLimitMs);
    }
    if (!form_->closed()) Violation("the window did not close when asked to");
    if (form_->running()) Violation("an Update run was still in progress at the end");
    if (const std::size_t open = pad_.openConnections(); open != 0)
      Violation(std::to_string(open) + " connection(s) open after the window closed");
    window_.DestroyForm();
    form_ = nullptr;
    if (const std::size_t open = pad_.openConnections(); open != 0)
      Violation(std::to_string(open) + " connection(s) open after the window was destroyed");
    return std::move(result_);
  }

  // ---- what the window reports ------------------------------------------------------------

  void OnResultShown(bool success) {
    if (!form_) return;  // the window's construction sets up the design's controls
    // The judgement looks on the port of the loader the last run talked to: the pad comes back
    // in that socket, and a loader or a pad elsewhere does not count. Before any run talked to a
    // loader, any loader and any pad count.
    const std::optional<std::string> port = ProgrammedLoaderPort();
    bool loaderPresent = false;
    bool padPresent = false;
    for (const sim::DeviceInfo& d : pad_.PresentDevices()) {
      if (port && d.port != *port) continue;
      if (d.kind == sim::DeviceKind::Loader) loaderPresent = true;
      if (d.attributes.vendorId == gamepad_.vendorId &&
          d.attributes.productId == gamepad_.productId)
        padPresent = true;
    }
    if (form_->running())
      Violation(std::string(success ? "success" : "failure") + " screen at " +
                std::to_string(pad_.Now()) + " ms in the middle of a run");
    // A failure that no retry can mend (a loader too new, device ID 0) is shown at once, a loader
    // pulled during the run after a second; every other result waits for the judgement.
    UpdateFailure pulled;
    pulled.cause = FailureCause::NoDevice;
    const Milliseconds wait = success || form_->failureText() != AdviceLine(pulled)
                                  ? kTimer3DesignInterval
                                  : kPulledJudgementInterval;
    const bool toldAtOnce = !success && !form_->retryHelps();
    if (lastRunEndMs_ && pad_.Now() < *lastRunEndMs_ + wait && !toldAtOnce)
      Violation("result screen at " + std::to_string(pad_.Now()) + " ms, less than " +
                std::to_string(wait) + " ms after the run that ended at " +
                std::to_string(*lastRunEndMs_) + " ms");
    const bool verdict = form_->UpdateSucceeded();
    const bool rule = verdict && !loaderPresent && padPresent;
    if (success != rule) {
      Violation(std::string(success ? "success" : "failure") + " screen at " +
                std::to_string(pad_.Now()) + " ms, but verdict " + (verdict ? "true" : "false") +
                ", loader " + (loaderPresent ? "present" : "gone") + ", pad " +
                (padPresent ? "back" : "missing"));
    }
    if (success) {
      ++result_.successScreens;
      if (!ProgrammedLoaderHoldsImage())
        Violation("success screen, but the loader the run programmed does not hold the image");
    } else {
      ++result_.failureScreens;
    }
    result_.lastResult = success ? Shown::Success : Shown::Failure;
  }

  void OnProgress(int position) {
    if (form_ && position == 1) {
      ++result_.runsStarted;
      inRun_ = true;
    }
  }

  // Timer3 is enabled at the end of every press; after a real run that is the run's end.
  void OnTimer3Enabled() {
    if (!form_ || !inRun_) return;
    inRun_ = false;
    ++result_.runsFinished;
    lastRunEndMs_ = pad_.Now();
  }

 private:
  // The window the form draws on: the headless one, with the result screens and the progress
  // watched on their way.
  class CheckingWindow final : public FormWindow {
   public:
    CheckingWindow(HeadlessWindow& inner, Impl& story) : inner_(inner), story_(story) {}

    void SetControlVisible(ControlId id, bool visible) override {
      inner_.SetControlVisible(id, visible);
      if (visible && (id == ControlId::Image17 || id == ControlId::Image18))
        story_.OnResultShown(id == ControlId::Image17);
    }
    void SetProgressPosition(int position) override {
      inner_.SetProgressPosition(position);
      story_.OnProgress(position);
    }
    void SetTimer(TimerId timer, Milliseconds interval, bool enabled) override {
      inner_.SetTimer(timer, interval, enabled);
      if (timer == TimerId::Timer3 && enabled) story_.OnTimer3Enabled();
    }
    void ProcessMessages() override { inner_.ProcessMessages(); }
    void RepaintNow() override { inner_.RepaintNow(); }
    void ResultPause(Milliseconds ms) override { inner_.ResultPause(ms); }
    void CloseWindow() override { inner_.CloseWindow(); }
    HostSystem hostSystem() const override { return inner_.hostSystem(); }

   private:
    HeadlessWindow& inner_;
    Impl& story_;
  };

  struct LoaderRecord {
    bool talkedTo = false;  // it received requests
    bool holdsImage = false;
    std::string port;  // the USB port it was plugged into
  };

  void Violation(std::string text) {
    if (result_.violations.size() < kMaxViolations) result_.violations.push_back(std::move(text));
  }

  // At a point where the window handles messages no scan is under way, so the loader's handle
  // is the only connection that may be open.
  void Probe() {
    if (pullAndPress_ && form_ != nullptr && !form_->closed()) {
      pullAndPress_ = false;
      if (const auto key = pad_.LoaderKey()) pad_.Unplug(*key);
      form_->OnClickAt(kButtonsX, kButtonsY);
    }
    const std::size_t open = pad_.openConnections();
    const std::size_t held = run_.loaderHandle().IsOpen() ? 1 : 0;
    if (open != held && !leakReported_) {
      leakReported_ = true;
      Violation(std::to_string(open) + " connection(s) open at " + std::to_string(pad_.Now()) +
                " ms while the loader's handle holds " + std::to_string(held));
    }
    if (pad_.Now() > overtimeMs_ && !overtime_) {
      overtime_ = true;
      Violation("still busy at " + std::to_string(pad_.Now()) + " ms");
      // End whatever is stuck: without devices every exchange fails.
      for (const sim::DeviceInfo& d : pad_.PresentDevices()) pad_.Unplug(d.key);
    }
  }

  LoaderRecord Record(const sim::EmulatedLoader& loader) const {
    LoaderRecord record;
    record.port = loaderPort_;
    record.talkedTo = loader.requestsHandled() > 0;
    const auto flash = loader.aprom();
    record.holdsImage = !expected_.empty() && start_ + expected_.size() <= flash.size() &&
                        std::equal(expected_.begin(), expected_.end(), flash.begin() + start_);
    return record;
  }

  // The loader the last run talked to holds the image. (A run's own verdict is reset by every
  // later run that reaches a loader, so a verdict that stands belongs to the last loader that
  // received requests. Whether that loader also got RunAprom does not matter to the rule: a pad
  // that is back under its own identity passes the judgement either way.)
  bool ProgrammedLoaderHoldsImage() const {
    if (const sim::EmulatedLoader* loader = pad_.loader()) {
      const LoaderRecord current = Record(*loader);
      if (current.talkedTo) return current.holdsImage;
    }
    for (auto it = retired_.rbegin(); it != retired_.rend(); ++it)
      if (it->talkedTo) return it->holdsImage;
    return false;
  }

  // The port of the loader the last run talked to; nullopt while no run has talked to one.
  std::optional<std::string> ProgrammedLoaderPort() const {
    if (const sim::EmulatedLoader* loader = pad_.loader()) {
      const LoaderRecord current = Record(*loader);
      if (current.talkedTo) return current.port;
    }
    for (auto it = retired_.rbegin(); it != retired_.rend(); ++it)
      if (it->talkedTo) return it->port;
    return std::nullopt;
  }

  std::optional<sim::DeviceKey> Present(sim::DeviceKind kind, std::uint32_t pick) const {
    std::vector<sim::DeviceKey> keys;
    for (const sim::DeviceInfo& d : pad_.PresentDevices())
      if (d.kind == kind) keys.push_back(d.key);
    if (keys.empty()) return std::nullopt;
    return keys[pick % keys.size()];
  }

  void Apply(const Event& e) {
    switch (e.action) {
      case Action::PlugLoader: {
        if (pad_.LoaderKey()) break;  // one loader at a time
        if (const sim::EmulatedLoader* previous = pad_.loader())
          retired_.push_back(Record(*previous));
        sim::LoaderConfig config;
        config.version = kLoaderVersions[e.a % std::size(kLoaderVersions)];
        config.enciphered = edition_.enciphered;
        loaderPort_ = pad_.Device(pad_.PlugLoader(config))->port;
        break;
      }
      case Action::UnplugLoader:
        if (const auto key = pad_.LoaderKey()) pad_.Unplug(*key);
        break;
      case Action::PlugGamepad:
        pad_.PlugGamepad(gamepad_);
        break;
      case Action::UnplugGamepad:
        if (const auto key = Present(sim::DeviceKind::Gamepad, e.a)) pad_.Unplug(*key);
        break;
      case Action::PlugOther:
        if (others_ < kMaxOthers) {
          ++others_;
          pad_.PlugOther("bystander", 0x1209, static_cast<std::uint16_t>(0x1000 + others_));
        }
        break;
      case Action::UnplugOther:
        if (const auto key = Present(sim::DeviceKind::Other, e.a)) pad_.Unplug(*key);
        break;
      case Action::ClickButtons:
        window_.Click(kButtonsX, kButtonsY);
        break;
      case Action::ClickAnywhere:
        window_.Click(static_cast<int>(e.a % kClientWidth), static_cast<int>(e.b % kClientHeight));
        break;
      case Action::RequestClose:
        window_.RequestClose();
        break;
      case Action::Fault: {
        sim::Fault fault;
        fault.kind = static_cast<sim::FaultKind>(e.a % 7);
        fault.request = pad_.requestCount() + e.b;
        pad_.AddFault(fault);
        break;
      }
      case Action::PadReturn: {
        const std::uint32_t step = e.a % 256;
        pad_.SetPadReturn(gamepad_,
                          step == 255 ? std::nullopt : std::optional<Milliseconds>(step * 50));
        break;
      }
      case Action::Nothing:
        break;
      case Action::PullAndPress:
        pullAndPress_ = true;
        break;
    }
  }

  const EditionProfile& edition_;
  const UsbIdentity gamepad_;
  sim::SimulatedBus pad_;
  UpdateRun run_;
  HeadlessWindow window_;
  CheckingWindow checking_;
  TForm1* form_ = nullptr;  // owned by the window

  std::uint32_t start_ = 0;
  std::vector<std::uint8_t> expected_;  // the flash the image must leave behind
  std::vector<LoaderRecord> retired_;   // loaders that have left for good, oldest first
  std::string loaderPort_;              // the port of the current (or last) loader
  std::size_t others_ = 0;
  Milliseconds overtimeMs_ = 0;
  bool overtime_ = false;
  bool leakReported_ = false;
  bool pullAndPress_ = false;
  bool inRun_ = false;
  std::optional<Milliseconds> lastRunEndMs_;
  StoryResult result_;
};

Story::Story(const EditionProfile& edition, UsbIdentity gamepad)
    : impl_(std::make_unique<Impl>(edition, gamepad)) {}

Story::~Story() = default;

StoryResult Story::Play(const std::vector<Event>& events, Milliseconds storyMs) {
  return impl_->Play(events, storyMs);
}

// ---- event sources ------------------------------------------------------------------------

std::vector<Event> RandomEvents(std::uint32_t seed, Milliseconds storyMs, std::size_t count) {
  std::mt19937 rng(seed);
  const auto below = [&rng](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
  };
  std::vector<Event> events;
  // Mostly a version 38 loader on the bus from the start.
  if (below(5) != 0) events.push_back({0, Action::PlugLoader, below(10) < 7 ? 0 : below(4), 0});
  // The pad's return: mostly in time, sometimes late or never.
  events.push_back({0, Action::PadReturn, below(10) == 0 ? 255u : below(140), 0});
  events.push_back({200 + below(2800), Action::ClickButtons, 0, 0});
  if (below(2) == 0) events.push_back({below(8000), Action::Fault, below(7), below(1300)});
  if (below(3) == 0) {
    // A press that finds no loader, the loader back, and a second press at any moment of the
    // five seconds the first press's judgement waits.
    const Milliseconds pressMs = 200 + below(6000);
    const Milliseconds backMs = pressMs + 1 + below(4000);
    events.push_back({pressMs, Action::PullAndPress, 0, 0});
    events.push_back({backMs, Action::PlugLoader, 0, 0});
    events.push_back({backMs + 1 + below(pressMs + 5000 - backMs), Action::ClickButtons, 0, 0});
  }

  // How often each action comes, in the order of the enumeration.
  static constexpr std::uint32_t kWeights[kActionCount] = {8, 6, 6, 6, 12, 12, 20,
                                                           8, 1, 0, 3, 10, 2};
  std::uint32_t total = 0;
  for (std::uint32_t w : kWeights) total += w;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t pick = below(total);
    std::size_t action = 0;
    while (pick >= kWeights[action]) pick -= kWeights[action++];
    events.push_back(
        {1 + below(storyMs - 1), static_cast<Action>(action), below(1u << 16), below(1u << 16)});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& x, const Event& y) { return x.atMs < y.atMs; });
  return events;
}

std::vector<Event> EventsFromBytes(std::span<const std::uint8_t> data) {
  std::vector<Event> events;
  if (data.empty()) return events;
  if ((data[0] & 1) != 0) events.push_back({0, Action::PlugLoader, (data[0] >> 1) & 3u, 0});
  Milliseconds at = 0;
  for (std::size_t i = 1; i + 4 <= data.size(); i += 4) {
    at += data[i + 1] * 25u;
    events.push_back(
        {at, static_cast<Action>(data[i] % kActionCount), data[i + 2], data[i + 3] % 32u});
  }
  return events;
}

}  // namespace padwright::chaos
