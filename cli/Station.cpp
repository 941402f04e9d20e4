/*
 * Runs many pad updates side by side. One loop thread scans the HID interfaces, gives an arriving
 * loader a Port and a worker thread, and redraws the table. A worker connects, programs and judges
 * its pad with its own engine, appends a JSON record to the log, and queues state changes for the
 * loop. Port states and tallies change on the loop's thread, when it applies those events, so they
 * need no lock; the queue and the pad claims have their own mutexes, and the percentage is atomic.
 * A port takes another loader once its last event is applied and its loader was seen gone.
 */
#include "cli/Station.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cli/Reporting.h"
#include "cli/RunObserver.h"
#include "cli/StationDisplay.h"
#include "cli/StationLog.h"
#include "isp/UpdateEngine.h"

namespace padwright::cli {

std::string DeviceKeyOf(const std::string& path) {
  return path;
}

namespace {

constexpr int kProgrammingPercentScale = 100;

// The interfaces present now with the given identity, by their station key.
std::set<std::string> PresentKeys(DeviceServices& os, UsbIdentity identity) {
  // Interfaces that cannot be opened or give no attributes are left out, so the set holds
  // identified devices and may be empty.
  std::set<std::string> keys;
  for (const std::string& path : os.ListHidInterfaces()) {
    const std::unique_ptr<HidConnection> connection = os.Open(path);
    if (!connection) continue;
    const std::optional<HidAttributes> attributes = connection->GetAttributes();
    if (attributes && attributes->vendorId == identity.vendorId &&
        attributes->productId == identity.productId) {
      keys.insert(DeviceKeyOf(path));
    }
  }
  return keys;
}

// Which returned pad belongs to which finished update. A pad is claimed by the first worker that
// sees it come back after its own RunAprom; while station keys are interface paths that is the
// best match there is, and once they are USB ports a worker only ever takes its own port's pad.
class PadClaims {
 public:
  // True when `owner` has (or now takes) a pad among `present` that was not there before its
  // RunAprom (`before`) and no other worker holds.
  bool Claim(const std::string& owner, const std::set<std::string>& present,
             const std::set<std::string>& before) {
    const std::lock_guard lock(mutex_);
    // A claim lasts while its pad stays present. If the pad has gone again, the claim is dropped
    // and the same call looks for another one.
    if (auto it = held_.find(owner); it != held_.end()) {
      if (present.contains(it->second)) return true;
      held_.erase(it);
    }
    if (present.contains(owner) && !before.contains(owner)) return Take(owner, owner);
    // With before {P1} and present {P1, P2}, P1 is skipped as an old pad and P2 goes to the first
    // worker to ask; a second worker with the same sets gets false until another pad appears.
    for (const std::string& key : present) {
      if (before.contains(key)) continue;
      const bool taken = std::any_of(held_.begin(), held_.end(),
                                     [&](const auto& entry) { return entry.second == key; });
      if (!taken) return Take(owner, key);
    }
    return false;
  }
  void Release(const std::string& owner) {
    const std::lock_guard lock(mutex_);
    held_.erase(owner);
  }

 private:
  // Expects mutex_ to be held by Claim; locking it again here would deadlock, as std::mutex is not
  // recursive.
  bool Take(const std::string& owner, const std::string& key) {
    held_[owner] = key;
    return true;
  }

  std::mutex mutex_;
  std::map<std::string, std::string> held_;  // worker -> pad
};

enum class PortState { Connecting, Writing, Checking, Done, Failed };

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
  }
  return "";
}

// One port of the bench and the update running (or last run) on it.
struct Port {
  // The key and path are set before the worker starts and then only read. The worker writes
  // percent; state, finished, result and endTick are written by the loop in ApplyEvents.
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
  Station(DeviceServices& os, const WaiterFactory& makeWaiter, Console& console,
          const StationOptions& options, StationControl& control, const EditionProfile& image,
          StationLog& log)
      : os_(os),
        makeWaiter_(makeWaiter),
        options_(options),
        control_(control),
        image_(image),
        log_(log),
        display_(console.out, console.outIsTerminal,
                 console.outIsTerminal ? StdoutColumns() : StationDisplay::kDefaultColumns) {}

  int Run() {
    const std::unique_ptr<DeviceWaiter> waiter = makeWaiter_();
    display_.Event("station", "waiting for loaders; " + ImageName(), nullptr);
    for (;;) {
      control_.PollSignals();
      // Events come first, so that ports finished since the last pass are known to StartArrivals
      // and to the tally that decides whether to end.
      ApplyEvents();
      if (!control_.finishing() && !CountReached()) StartArrivals();
      const StationTally tally = Tally();
      // Tallied after StartArrivals, so a loader taken in this very pass counts as running and
      // keeps the loop alive.
      if ((control_.finishing() || CountReached()) && tally.running == 0) break;
      Redraw(tally);
      // Post does not wake this wait, so the refresh interval also sets how soon a worker's event
      // is shown when no device changes.
      waiter->WaitForChange(options_.refreshMs);
    }
    // With running at zero the final events have been applied, so the joins just wait for the
    // threads to return. Destroying a thread that is still joinable would end the program.
    for (auto& [key, port] : ports_)
      if (port->worker.joinable()) port->worker.join();
    ApplyEvents();
    const StationTally tally = Tally();
    Redraw(tally);
    display_.Event("station", "stopped", &tally);
    // A stop outranks failures: the exit code is the interrupted one even if pads failed as well.
    if (control_.stopping()) return kExitInterrupted;
    return tally.failed > 0 ? kExitProgramFailed : kExitSuccess;
  }

 private:
  // The port pointer stays valid because a Port is replaced only after its finished event, the
  // last one its worker posts, has been applied.
  struct Event {
    Port* port = nullptr;
    PortState state = PortState::Connecting;
    std::string text;
    bool finished = false;
    bool failed = false;
  };

  std::string ImageName() const {
    if (options_.firmware != nullptr) return "image " + options_.firmware->path();
    return "the " + std::string(image_.name) + " edition";
  }

  // Counts started updates, not finished ones: with a count of 3, the third arrival ends the
  // intake while all three may still be running.
  bool CountReached() const { return options_.count > 0 && started_ >= options_.count; }

  void StartArrivals() {
    for (const std::string& path : os_.ListHidInterfaces()) {
      const std::string key = DeviceKeyOf(path);
      auto existing = ports_.find(key);
      // Without the wait for loaderLeft, a loader that stays on the bus after a failed update
      // would be taken again on the next pass, and so on without end.
      if (existing != ports_.end() && !(existing->second->finished && existing->second->loaderLeft))
        continue;
      // Tested after the port's state, so the loop does not open an interface here while that
      // port's worker is using it.
      if (!IsLoaderAt(path)) continue;
      // The old Port is destroyed when the new one takes its place, so its thread must be joined
      // first.
      if (existing != ports_.end()) existing->second->worker.join();
      auto port = std::make_unique<Port>();
      port->key = key;
      port->path = path;
      port->startTick = os_.TickCount();
      // The worker keeps this reference; moving the unique_ptr into the map leaves the Port at the
      // same address.
      Port& started = *port;
      if (existing == ports_.end()) order_.push_back(key);
      ports_[key] = std::move(port);
      ++started_;
      ++running_;
      display_.Event(key, "loader arrived; updating", nullptr);
      started.worker = std::thread([this, &started] { Work(started); });
      if (CountReached()) return;
    }
    // A finished port whose loader has gone may take the next pad.
    for (auto& [key, port] : ports_) {
      if (port->finished && !port->loaderLeft && !IsLoaderAt(port->path)) port->loaderLeft = true;
    }
  }

  // Also false when the interface cannot be opened or gives no attributes, so a vanished loader
  // and another device at the path read alike.
  bool IsLoaderAt(const std::string& path) {
    const std::unique_ptr<HidConnection> connection = os_.Open(path);
    if (!connection) return false;
    const std::optional<HidAttributes> attributes = connection->GetAttributes();
    return attributes && attributes->vendorId == LoaderVid && attributes->productId == LoaderPid;
  }

  // ---- a worker: one pad's update, on its own thread -----------------------------------------

  void Work(Port& port) {
    UpdateEngine engine(os_, image_, GamepadIdentity());
    engine.SetStopRequest(&control_.stopRequest());
    RunObserver observer(nullptr);
    engine.SetLinkObserver(&observer);
    observer.onProgress = [&] {
      if (observer.total() > 0) {
        // Widened to 64 bits before multiplying, so large byte counts do not overflow. With 30720
        // of 122880 sent, 3072000 / 122880 gives 25. A total of zero is skipped above.
        port.percent = static_cast<int>(std::uint64_t{kProgrammingPercentScale} * observer.sent() /
                                        observer.total());
      }
    };
    const std::uint32_t start = os_.TickCount();
    Json record;
    // Fields start as null so that a record has the same keys however the run ends. Of edition and
    // firmware, one is set and the other stays null.
    record["time"] = Json();
    record["port"] = port.key;
    record["loader"] = Json();
    record["edition"] = options_.firmware != nullptr ? Json() : Json(std::string(image_.name));
    record["firmware"] = options_.firmware != nullptr ? Json(options_.firmware->path()) : Json();

    // Ends the run and must be called once on each path, since the loop lowers running_ for each
    // finished event. An empty reason, not the result text, marks success.
    const auto finish = [&](const char* result, const std::string& reason,
                            const UpdateFailure* failure) {
      // The observer is declared after the engine and so destroyed before it; detaching it keeps
      // the engine from holding a dangling pointer.
      engine.SetLinkObserver(nullptr);
      record["time"] = UtcTimestamp();
      record["result"] = result;
      record["failure"] = failure != nullptr ? FailureJson(*failure) : Json();
      record["reason"] = reason.empty() ? Json() : Json(reason);
      record["durationMs"] = os_.TickCount() - start;
      // Logged before the event is posted, so the append has been made by the time the loop counts
      // the pad.
      log_.Append(record);
      const bool ok = reason.empty();
      Post({&port, ok ? PortState::Done : PortState::Failed,
            ok ? std::string("success") : std::string(result) + ": " + reason, true, !ok});
    };

    engine.OpenLoaderAt(port.path);
    if (!engine.ConnectForUpdate()) {
      // Copied before EndSession, so the record describes the failed connect whatever ending the
      // session does to the engine's state.
      const UpdateFailure failure = engine.lastFailure();
      engine.EndSession(StartApplication::No);
      if (Json loader = PartialLoaderJson(engine); !loader.empty()) record["loader"] = loader;
      finish("connect-failed", DescribeFailure(failure), &failure);
      return;
    }
    record["loader"] = LoaderJson(engine.session());
    Post({&port, PortState::Writing,
          "loader version " + std::to_string(engine.session().loaderVersion) + ", device ID " +
              Hex32(engine.session().deviceId) + "; writing",
          false, false});

    observer.SetProgramming(true);
    // A stop requested by now skips programming altogether, which can leave the engine without a
    // failure; one is filled in below so the record still has a cause.
    const bool verdict = !control_.stopping() && engine.ProgramForUpdate();
    observer.SetProgramming(false);
    UpdateFailure failure = engine.lastFailure();
    if (!verdict) {
      // A run that failed for another cause while a stop was pending is not treated as stopped.
      const bool stopped =
          control_.stopping() && (!failure || failure.cause == FailureCause::Stopped);
      if (!failure) {
        failure.phase = FailurePhase::Chunk;
        failure.cause = FailureCause::Stopped;
      }
      engine.EndSession(stopped ? StartApplication::No : StartApplication::Yes);
      finish("programming-failed", DescribeFailure(failure), &failure);
      return;
    }

    // The judgement, as the update command makes it: the loader gone and the pad back.
    Post(
        {&port, PortState::Checking, "programmed and verified; waiting for the pad", false, false});
    const std::unique_ptr<DeviceWaiter> waiter = makeWaiter_();
    // Must be taken before EndSession: a pad that returned earlier would otherwise pass for this
    // one.
    const std::set<std::string> before = PresentKeys(os_, GamepadIdentity());
    engine.EndSession();
    const std::uint32_t endTick = os_.TickCount();
    bool loaderGone = false;
    bool padBack = false;
    for (;;) {
      loaderGone = !IsLoaderAt(port.path);
      // Evaluated even while the loader is still present, so a returned pad is held against the
      // other workers from the first pass that sees it.
      padBack = claims_.Claim(port.key, PresentKeys(os_, GamepadIdentity()), before);
      if (loaderGone && padBack) break;
      const Milliseconds waited = os_.TickCount() - endTick;
      if (waited >= options_.settleMs || control_.stopping()) break;
      // The check above guarantees waited is below settleMs, so the difference cannot wrap: with
      // 10000 to settle and 9400 waited, 600 remain.
      waiter->WaitForChange(options_.settleMs - waited);
    }
    claims_.Release(port.key);
    // The loader is judged first, so when it is still there and no pad came either, the record
    // names the loader.
    if (!loaderGone) {
      finish("pad-not-back", "programmed and verified, but the loader is still on the bus",
             nullptr);
    } else if (!padBack) {
      finish("pad-not-back",
             "programmed and verified, but the pad did not come back within " +
                 Seconds(options_.settleMs),
             nullptr);
    } else {
      finish("success", {}, nullptr);
    }
  }

  void Post(Event event) {
    const std::lock_guard lock(eventsMutex_);
    events_.push_back(std::move(event));
  }

  // ---- the station's own thread ----------------------------------------------------------------

  void ApplyEvents() {
    std::deque<Event> events;
    {
      const std::lock_guard lock(eventsMutex_);
      // Swapping keeps the lock short: workers can post while the loop writes to the display, and
      // the events keep their order.
      events.swap(events_);
    }
    for (Event& event : events) {
      Port& port = *event.port;
      port.state = event.state;
      if (event.finished) {
        port.finished = true;
        port.result = event.text;
        port.endTick = os_.TickCount();
        --running_;
        ++(event.failed ? failed_ : done_);
        // Taken after the counters change, so the line shown for this pad already includes it.
        const StationTally tally = Tally();
        display_.Event(port.key, event.text, &tally);
      } else {
        display_.Event(port.key, event.text, nullptr);
      }
    }
  }

  StationTally Tally() const { return {done_, failed_, running_}; }

  void Redraw(const StationTally& tally) {
    if (!display_.terminal()) return;
    std::vector<StationRow> rows;
    const std::uint32_t now = os_.TickCount();
    // Follows order_ because the map would sort rows by key; a reused port keeps its row.
    for (const std::string& key : order_) {
      const Port* port = ports_.at(key).get();
      const std::uint32_t end = port->finished ? port->endTick : now;
      // Unsigned subtraction survives one wrap of the tick counter: from 0xFFFFFF00 to 0x00000100
      // is 512 ms, shown as 0.512 s.
      rows.push_back({key, StateName(port->state), port->percent.load(), port->result,
                      (end - port->startTick) / 1000.0});
    }
    std::string status = "Plug in the next pad. Ctrl-C: finish the running updates.";
    if (control_.stopping()) {
      status = "Stopping the running updates at the next chunk.";
    } else if (control_.finishing()) {
      status = "Finishing the running updates; Ctrl-C again stops them.";
    }
    display_.Draw(rows, tally, status);
  }

  DeviceServices& os_;
  const WaiterFactory& makeWaiter_;
  const StationOptions& options_;
  StationControl& control_;
  const EditionProfile& image_;
  StationLog& log_;
  StationDisplay display_;
  PadClaims claims_;
  // Held by pointer because workers and queued events refer to a Port by address.
  std::map<std::string, std::unique_ptr<Port>> ports_;
  std::vector<std::string> order_;  // the ports in the order they first had a pad
  std::mutex eventsMutex_;
  std::deque<Event> events_;
  std::size_t started_ = 0;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::size_t running_ = 0;
};

}  // namespace

int RunStation(DeviceServices& os, const WaiterFactory& makeWaiter, Console& console,
               const StationOptions& options, StationControl& control) {
  // A firmware file takes precedence; the edition name is then not looked up.
  const EditionProfile* image =
      options.firmware != nullptr ? &options.firmware->profile() : FindEdition(options.edition);
  if (image == nullptr) return UnknownEdition(console, false, "station", options.edition);
  StationLog log(options.logPath);
  if (!log.ok()) {
    console.err << "padwright-cli: station: cannot append to the log " << options.logPath << '\n';
    return kExitError;
  }
  if (options.firmware != nullptr) NoteFirmware(console, *options.firmware);
  // Declared after the log, and Run joins the workers before returning, so the log outlives their
  // last append.
  Station station(os, makeWaiter, console, options, control, *image, log);
  return station.Run();
}

}  // namespace padwright::cli
