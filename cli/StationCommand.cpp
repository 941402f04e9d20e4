// The station command: a loop on the main thread that notices arriving loaders, starts a worker
// thread for each, shows the table and keeps the tally; the workers update and judge their pads
// and tell the loop what happened through an event queue and a wake descriptor.
#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "cli/Interruption.h"
#include "cli/Reporting.h"
#include "cli/RunObserver.h"
#include "cli/RunVerdict.h"
#include "cli/Station.h"
#include "cli/StationCsv.h"
#include "cli/StationDisplay.h"
#include "cli/StationLog.h"
#include "cli/WakeEvent.h"
#include "isp/FailureAdvice.h"
#include "isp/UpdateRun.h"

namespace padwright::cli {

std::string DeviceKeyOf(const HidInterface& device) {
  return device.port.empty() ? device.path : device.port;
}

namespace {

using text::Msg;

bool HasIdentity(DeviceServices& services, const std::string& path, UsbIdentity identity) {
  const std::unique_ptr<HidConnection> connection = services.Open(path);
  if (!connection) return false;
  const std::optional<HidAttributes> attributes = connection->GetAttributes();
  return attributes && attributes->vendorId == identity.vendorId &&
         attributes->productId == identity.productId;
}

bool HasIdentity(DeviceServices& services, const HidInterface& device, UsbIdentity identity) {
  if (!device.identity) return HasIdentity(services, device.path, identity);
  return device.identity->vendorId == identity.vendorId &&
         device.identity->productId == identity.productId;
}

// Which returned pad belongs to which finished update where the system tells no USB ports (with
// ports, each worker judges its own port through its engine). Each run sees the pads that arrived
// since its update started; a pad is claimed by the first worker that sees it: the best match
// there is without ports.
class PadClaims {
 public:
  // True when `owner` holds (or now takes) a pad among `arrived` that no other worker holds.
  bool Claim(const std::string& owner, const std::vector<std::string>& arrived) {
    const std::lock_guard lock(mutex_);
    if (auto it = held_.find(owner); it != held_.end()) {
      if (std::find(arrived.begin(), arrived.end(), it->second) != arrived.end()) return true;
      held_.erase(it);
    }
    for (const std::string& pad : arrived) {
      const bool taken = std::any_of(held_.begin(), held_.end(),
                                     [&](const auto& entry) { return entry.second == pad; });
      if (!taken) {
        held_[owner] = pad;
        return true;
      }
    }
    return false;
  }
  void Release(const std::string& owner) {
    const std::lock_guard lock(mutex_);
    held_.erase(owner);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> held_;  // worker -> pad
};

enum class PortState { Connecting, Writing, Checking, Done, Failed, Interrupted };

const char* StateName(PortState state) {
  switch (state) {
    case PortState::Connecting:
      return "connecting";
    case PortState::Writing:
      return "writing";
    case PortState::Checking:
      return "checking";
    case PortState::Done:
      return "done";
    case PortState::Failed:
      return "failed";
    case PortState::Interrupted:
      return "interrupted";
  }
  return "";
}

// One port of the bench and the update running (or last run) on it.
struct Port {
  std::string key;
  std::string path;
  std::uint32_t startTick = 0;
  std::uint32_t endTick = 0;
  PortState state = PortState::Connecting;
  bool finished = false;    // the worker is through
  bool loaderLeft = false;  // since it finished, the loader has been gone: a new one may start
  std::atomic<int> percent{0};
  std::string result;
  std::thread worker;
};

class Station {
 public:
  Station(StationDevices& devices, Console& console, const StationOptions& options,
          const EditionProfile& image, StationLog& log, StationCsv& csv)
      : devices_(devices),
        services_(devices.services()),
        console_(console),
        options_(options),
        image_(image),
        log_(log),
        csv_(csv),
        display_(console.out, console.outIsTerminal, console.outColumns, console.language),
        say_(console.language) {}

  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  ~Station() {
    if (console_.interruption != nullptr) console_.interruption->ForwardRequests(nullptr);
  }

  int Run() {
    if (console_.interruption != nullptr) console_.interruption->ForwardRequests(&wake_);
    const std::unique_ptr<DeviceWaiter> waiter = devices_.Waiter(services_, wake_.handle());
    display_.Event(
        "station",
        options_.firmware != nullptr
            ? say_(Msg("waiting for loaders; writing the image {path}"),
                   {{"path", options_.firmware->path()}})
            // Translators: {edition} is the edition's name as typed, "second" or "third".
            : say_(Msg("waiting for loaders; writing the {edition} edition"),
                   {{"edition", std::string(image_.name)}}),
        nullptr);
    for (;;) {
      wake_.Drain();
      FollowRequests();
      ApplyEvents();
      if (!finishing_ && !CountReached()) StartArrivals();
      if (finishing_ && !stopping_) NoteUntaken();
      if ((finishing_ || CountReached()) && running_ == 0) break;
      Redraw();
      // Off a terminal nothing needs the clock: the wait ends with a device change, a worker's
      // event or an interrupt. On a terminal the running updates' progress is drawn as it goes.
      std::optional<Milliseconds> timeout;
      if (display_.terminal() && running_ > 0) timeout = options_.refreshMs;
      waiter->WaitForChange(timeout);
    }
    for (auto& [key, port] : ports_)
      if (port->worker.joinable()) port->worker.join();
    ApplyEvents();
    ended_ = true;
    Redraw();
    const StationTally tally = Tally();
    display_.Event("station", say_(Msg("stopped")), &tally);
    display_.Summary(Rows());
    if (stopping_) return kExitInterrupted;
    if (tally.failed > 0) return kExitProgramFailed;
    // The pads matter more than the records, but a record that was lost is not a success.
    return log_.error() || csv_.error() ? kExitError : kExitSuccess;
  }

 private:
  struct Event {
    Port* port = nullptr;
    PortState state = PortState::Connecting;
    std::string text;
    bool finished = false;
    std::optional<WriteError> recordFailure{};  // a record of this pad that could not be written
  };

  bool CountReached() const { return options_.count > 0 && started_ >= options_.count; }

  // The interruption's requests: the first finishes, the second stops the workers.
  void FollowRequests() {
    if (console_.interruption == nullptr) return;
    const int requests = console_.interruption->stop().requests();
    if (requests >= 1 && !finishing_) {
      finishing_ = true;
      display_.Event("station",
                     running_ > 0
                         ? say_(Msg("finishing the running updates; Ctrl-C again stops them"))
                         : say_(Msg("no update running; ending")),
                     nullptr);
    }
    if (requests >= 2 && !stopping_) {
      stopping_ = true;
      workersStop_.Request();
      stopWake_.Signal();
      if (running_ > 0) {
        display_.Event("station", say_(Msg("stopping the running updates at the next chunk")),
                       nullptr);
      }
    }
  }

  void StartArrivals() {
    for (const HidInterface& device : services_.DescribeHidInterfaces()) {
      const std::string& path = device.path;
      const std::string key = DeviceKeyOf(device);
      auto existing = ports_.find(key);
      if (existing != ports_.end() && !(existing->second->finished && existing->second->loaderLeft))
        continue;
      if (!HasIdentity(services_, device, {LoaderVid, LoaderPid})) continue;
      if (existing != ports_.end()) existing->second->worker.join();
      auto port = std::make_unique<Port>();
      port->key = key;
      port->path = path;
      port->startTick = services_.TickCount();
      Port& started = *port;
      if (existing == ports_.end()) order_.push_back(key);
      ports_[key] = std::move(port);
      ++started_;
      ++running_;
      display_.Event(key, say_(Msg("loader arrived; updating")), nullptr, 0.0);
      started.worker = std::thread([this, &started] { Work(started); });
      if (CountReached()) return;
    }
    FollowDepartures();
  }

  // A finished port whose loader has gone may take the next pad.
  void FollowDepartures() {
    for (auto& [key, port] : ports_) {
      if (port->finished && !port->loaderLeft &&
          !HasIdentity(services_, port->path, {LoaderVid, LoaderPid})) {
        port->loaderLeft = true;
      }
    }
  }

  // While the running updates finish, loaders that arrive are not taken; each is told once.
  void NoteUntaken() {
    FollowDepartures();
    for (const HidInterface& device : services_.DescribeHidInterfaces()) {
      const std::string key = DeviceKeyOf(device);
      auto existing = ports_.find(key);
      if (existing != ports_.end() && !(existing->second->finished && existing->second->loaderLeft))
        continue;
      if (untaken_.contains(key) || !HasIdentity(services_, device, {LoaderVid, LoaderPid})) {
        continue;
      }
      untaken_.insert(key);
      display_.Event(key, say_(Msg("loader arrived; not taken: finishing")), nullptr);
      display_.Warn(
          say_(Msg("{port}: loader not taken: finishing the running updates"), {{"port", key}}));
    }
  }

  // ---- a worker: one pad's update, on its own thread -----------------------------------------

  void Work(Port& port) {
    const std::unique_ptr<DeviceServices> services = devices_.WorkerServices();
    UpdateRun run(*services, image_, GamepadIdentity());
    run.SetStopRequest(&workersStop_);
    WorkerEvents events(*this, port, run);
    run.SetEvents(&events);
    run.SetHooks({});
    // Where the system tells no USB ports, the pad that comes back is matched to this port by
    // the claims the workers make.
    run.SetPadClaim(
        [&](const std::vector<std::string>& arrived) { return claims_.Claim(port.key, arrived); });
    const std::uint32_t start = services->TickCount();

    run.OpenLoaderAt(port.path);
    RunOutcome outcome = run.Execute();
    if (outcome.result == RunResult::Programmed) {
      const std::unique_ptr<DeviceWaiter> waiter = devices_.Waiter(*services, stopWake_.handle());
      outcome = run.AwaitJudgement(*waiter, options_.settleMs);
    }
    claims_.Release(port.key);
    run.SetEvents(nullptr);

    Json record;
    record["time"] = UtcTimestamp();
    record["port"] = port.key;
    record["loader"] = Json();
    if (events.identified()) {
      record["loader"] = LoaderJson(run.session());
    } else if (Json loader = PartialLoaderJson(run.engine()); !loader.empty()) {
      record["loader"] = loader;
    }
    record["edition"] = options_.firmware != nullptr ? Json() : Json(std::string(image_.name));
    record["firmware"] = options_.firmware != nullptr ? Json(options_.firmware->path()) : Json();
    const RunVerdict verdict = VerdictOf(outcome, ReasonUse::Alone);
    const char* result = verdict.result;
    const std::string& reason = verdict.reason;
    record["result"] = result;
    record["failure"] = outcome.succeeded() ? Json() : FailureJson(outcome.failure);
    record["reason"] = reason.empty() ? Json() : Json(reason);
    record["advice"] =
        outcome.succeeded() ? Json() : Json(CommandAdvice(outcome.failure, options_.firmware));
    record["bytesWritten"] = run.progress().bytesWritten();
    record["durationMs"] = services->TickCount() - start;
    std::optional<WriteError> logLost = log_.Append(record);

    StationCsvRow row;
    row.time = record["time"];
    row.port = port.key;
    row.result = result;
    row.reason = reason;
    if (record["loader"].is_object() && record["loader"].contains("version")) {
      row.loaderVersion = record["loader"]["version"].get<unsigned>();
    }
    row.bytes = run.progress().bytesWritten();
    row.durationMs = record["durationMs"];
    std::optional<WriteError> csvLost = csv_.Append(row);
    // Each file's loss is told: one full disk may take both.
    for (std::optional<WriteError>* lost : {&logLost, &csvLost}) {
      if (*lost) Post({&port, PortState::Connecting, {}, false, std::move(*lost)});
    }

    PortState state = PortState::Done;
    if (outcome.result == RunResult::Interrupted) {
      state = PortState::Interrupted;
    } else if (!outcome.succeeded()) {
      state = PortState::Failed;
    }
    Post({&port, state, ResultText(outcome), true});
  }

  // A finished pad's line in the table and the events: its result and, after a failure, why.
  std::string ResultText(const RunOutcome& outcome) const {
    const RunVerdict verdict = VerdictOf(outcome, ReasonUse::Alone, say_);
    const std::string result = ResultLabel(verdict.result);
    if (verdict.reason.empty()) return result;
    // Translators: {result} is a pad's result in the station's table ("failed"), {reason} why.
    return say_(Msg("{result}: {reason}"), {{"result", result}, {"reason", verdict.reason}});
  }

  std::string ResultLabel(std::string_view result) const {
    // Translators: the results of the station's table; the log and the CSV keep these names.
    if (result == "success") return say_(Msg("success"));
    if (result == "interrupted") return say_(Msg("interrupted"));
    if (result == "connect-failed") return say_(Msg("connect-failed"));
    if (result == "programming-failed") return say_(Msg("programming-failed"));
    if (result == "pad-not-back") return say_(Msg("pad-not-back"));
    return std::string(result);
  }

  // What a worker's run reports, handed to the station's loop.
  class WorkerEvents final : public RunEvents {
   public:
    WorkerEvents(Station& station, Port& port, const UpdateRun& run)
        : station_(station), port_(port), run_(run) {}
    bool identified() const { return identified_; }

    void OnIdentified(const IspSession&) override { identified_ = true; }
    void OnPhase(RunPhase phase) override {
      if (phase == RunPhase::Programming) {
        const IspSession& session = run_.session();
        station_.Post({&port_, PortState::Writing,
                       station_.say_(Msg("loader version {version}, device ID {id}; writing"),
                                     {{"version", std::to_string(session.loaderVersion)},
                                      {"id", Hex32(session.deviceId)}}),
                       false});
      } else if (phase == RunPhase::WaitingForPad) {
        station_.Post({&port_, PortState::Checking,
                       station_.say_(Msg("programmed and verified; waiting for the pad")), false});
      }
    }
    void OnProgress(const RunProgress& progress) override {
      port_.percent.store(progress.percent(), std::memory_order_relaxed);
    }

   private:
    Station& station_;
    Port& port_;
    const UpdateRun& run_;
    bool identified_ = false;
  };

  void Post(Event event) {
    {
      const std::lock_guard lock(eventsMutex_);
      events_.push_back(std::move(event));
    }
    wake_.Signal();
  }

  // ---- the station's own thread ----------------------------------------------------------------

  void ApplyEvents() {
    std::deque<Event> events;
    {
      const std::lock_guard lock(eventsMutex_);
      events.swap(events_);
    }
    for (Event& event : events) {
      Port& port = *event.port;
      if (event.recordFailure) {
        // Said at once; the pads go on being updated.
        const std::string text = event.recordFailure->Describe(say_);
        console_.err << kDiagnosticPrefix << text << '\n' << std::flush;
        display_.Warn(text);
        continue;
      }
      port.state = event.state;
      const double elapsed = (services_.TickCount() - port.startTick) / 1000.0;
      if (!event.finished) {
        display_.Event(port.key, event.text, nullptr, elapsed);
        continue;
      }
      port.finished = true;
      port.result = event.text;
      port.endTick = services_.TickCount();
      --running_;
      switch (event.state) {
        case PortState::Done:
          ++done_;
          break;
        case PortState::Interrupted:
          ++interrupted_;
          break;
        default:
          ++failed_;
          break;
      }
      const StationTally tally = Tally();
      display_.Event(port.key, event.text, &tally, elapsed);
    }
  }

  StationTally Tally() const { return {done_, failed_, running_, interrupted_}; }

  std::vector<StationRow> Rows() const {
    std::vector<StationRow> rows;
    const std::uint32_t now = services_.TickCount();
    for (const std::string& key : order_) {
      const Port& port = *ports_.at(key);
      const std::uint32_t end = port.finished ? port.endTick : now;
      rows.push_back({key, StateName(port.state), port.percent.load(std::memory_order_relaxed),
                      port.result, (end - port.startTick) / 1000.0});
    }
    return rows;
  }

  void Redraw() {
    if (!display_.terminal()) return;
    const std::vector<StationRow> rows = Rows();
    std::string status =
        say_(Msg("Plug in the next pad. Ctrl-C: finish the running updates and end."));
    if (ended_) {
      status = stopping_ ? say_(Msg("Stopped.")) : say_(Msg("Ended."));
    } else if (stopping_) {
      status = say_(Msg("Stopping the running updates at the next chunk."));
    } else if (finishing_) {
      status = say_(Msg("Finishing the running updates; Ctrl-C again stops them."));
    } else if (CountReached()) {
      status = say_(Msg("Finishing the last updates."));
    }
    display_.Draw(rows, Tally(), status);
  }

  StationDevices& devices_;
  DeviceServices& services_;
  Console& console_;
  const StationOptions& options_;
  const EditionProfile& image_;
  StationLog& log_;
  StationCsv& csv_;
  StationDisplay display_;
  const text::Language& say_;  // the person's language; the log and the CSV stay English
  WakeEvent wake_;             // the loop's: a worker's event or an interrupt
  WakeEvent stopWake_;         // the workers': readable once they are to stop
  StopRequest workersStop_;
  PadClaims claims_;
  std::map<std::string, std::unique_ptr<Port>> ports_;
  std::vector<std::string> order_;  // the ports in the order they first had a pad
  std::mutex eventsMutex_;
  std::deque<Event> events_;
  bool finishing_ = false;
  bool stopping_ = false;
  bool ended_ = false;
  std::size_t started_ = 0;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::size_t interrupted_ = 0;
  std::size_t running_ = 0;
  std::set<std::string> untaken_;  // loaders told "not taken" while finishing
};

}  // namespace

int RunStation(StationDevices& devices, Console& console, const StationOptions& options) {
  const EditionProfile* image =
      options.firmware != nullptr ? &options.firmware->profile() : FindEdition(options.edition);
  if (image == nullptr) return UnknownEdition(console, false, "station", options.edition);
  StationLog log(options.logPath);
  const text::Language& say = console.language;
  if (!log.ok()) {
    console.err << kDiagnosticPrefix << "station: "
                << (log.error() ? log.error()->Describe(say)
                                : say(text::Msg("cannot append to the log {path}"),
                                      {{"path", options.logPath}}))
                << '\n'
                << std::flush;
    return kExitError;
  }
  if (options.firmware != nullptr) NoteFirmware(console, *options.firmware);
  StationCsv csv(options.csvPath);
  if (!csv.ok()) {
    console.err << kDiagnosticPrefix << csv.error()->Describe(say) << '\n' << std::flush;
    return kExitError;
  }
  Station station(devices, console, options, *image, log, csv);
  return station.Run();
}

}  // namespace padwright::cli
