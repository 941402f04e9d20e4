// The update command: find the loader, connect, program, end the session, judge the result.
#include <algorithm>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/Interruption.h"
#include "cli/Reporting.h"
#include "cli/RunObserver.h"
#include "isp/IspPacket.h"

namespace padwright::cli {

namespace {

// Progress shares: the connect sequence shows at the start, the image fills the next 96
// percent by the bytes written, the judgement the last one.
constexpr int kProgrammingStartPercent = 3;
constexpr int kProgrammingPercent = 96;

constexpr std::string_view kRunAgain =
    "the pad stays in ISP mode, so `update` can simply be run again";

ProgressDisplay::Style DisplayStyle(DeviceServices& services, const Console& console,
                                    const UpdateOptions& options) {
  ProgressDisplay::Style style;
  style.terminal = console.errIsTerminal;
  style.quiet = console.verbosity == Verbosity::Quiet;
  if (!options.simulation.empty()) style.label = "(simulated)";
  style.columns = console.columns;
  style.now = [&services] { return services.TickCount(); };
  return style;
}

class UpdateRun {
 public:
  UpdateRun(DeviceServices& services, DeviceWaiter& waiter, Console& console,
            const UpdateOptions& options, const EditionProfile& edition)
      : services_(services),
        waiter_(waiter),
        console_(console),
        options_(options),
        edition_(edition),
        display_(console.err, DisplayStyle(services, console, options)) {}

  int Run() {
    result_["command"] = "update";
    if (options_.firmware != nullptr) {
      result_["firmware"] = FirmwareJson(*options_.firmware);
    } else {
      result_["edition"] = std::string(edition_.name);
    }
    if (!options_.simulation.empty()) result_["simulation"] = options_.simulation;

    std::unique_ptr<TraceWriter> trace;
    std::string error;
    if (!OpenTrace(options_.tracePath, services_, trace, error)) {
      display_.Finish();
      return ReportError(console_, options_.json, result_, kExitError, error,
                         std::string(kDiagnosticPrefix) + error);
    }

    UpdateEngine engine(services_, edition_, GamepadIdentity());
    if (console_.interruption != nullptr) engine.SetStopRequest(&console_.interruption->stop());
    RunObserver observer(trace.get());
    engine.SetLinkObserver(&observer);
    observer.onProgress = [&] { ShowProgress(observer); };
    engine.SetHooks({[&](int) { ShowProgress(observer); }, {}});
    const int code = Update(engine, observer);
    engine.SetLinkObserver(nullptr);
    if (trace && result_.contains("failure")) {
      trace->OnFailure(services_.TickCount(), result_["failure"]);
    }
    if (trace) result_["trace"] = TraceJson(options_.tracePath, *trace);
    return Conclude(code);
  }

 private:
  int Update(UpdateEngine& engine, RunObserver& observer) {
    startTick_ = services_.TickCount();
    phaseTick_ = startTick_;
    const auto note = [&](std::string_view text) { display_.Note(text); };

    const LoaderSearch search = FindLoader(services_, engine, waiter_, options_, console_, note);
    if (search.outcome != Search::Found) {
      engine.EndSession();
      Elapsed();
      const SearchEnd end = EndOfSearch(search, options_, result_);
      return Set(end.code, end.outcome, end.reason);
    }
    Phase("Loader found");
    const std::string port = engine.loaderInterface().port;
    if (!port.empty()) result_["port"] = port;
    note(port.empty() ? std::string("Loader found; connecting.")
                      : "Loader found on USB port " + port + "; connecting.");

    engine.SetPosition(1);
    if (!engine.ConnectForUpdate()) {
      const UpdateFailure& failure = engine.lastFailure();
      engine.EndSession();
      if (Json loader = PartialLoaderJson(engine); !loader.empty()) result_["loader"] = loader;
      result_["failure"] = FailureJson(failure);
      Elapsed();
      if (failure.cause == FailureCause::Interrupted) {
        return Interrupted("stopped before programming; nothing was written");
      }
      return Set(kExitConnectFailed, "connect-failed", DescribeFailure(failure));
    }
    Phase("Connected and identified the loader");
    const IspSession& session = engine.session();
    const FirmwareImage& image = engine.image();
    result_["loader"] = LoaderJson(session);
    result_["image"] = {
        {"start", image.startAddress()}, {"size", image.size()}, {"sum16", Sum16(image.bytes())}};
    display_.Note("Loader version " + std::to_string(session.loaderVersion) + ", device ID " +
                  Hex32(session.deviceId) + "; writing " + std::to_string(image.size()) +
                  " bytes of " + ImageName() + ".");

    ArmImmediateStop(image.size());
    observer.SetProgramming(true);
    const bool verdict = engine.ProgramForUpdate();
    observer.SetProgramming(false);
    if (console_.interruption != nullptr) console_.interruption->Disarm();
    const UpdateFailure failure = engine.lastFailure();
    // After a stop request this leaves the loader in ISP mode (no RunAprom).
    engine.EndSession();
    engine.SetPosition(engine.position() + 1);

    Json checksum;
    checksum["reported"] = engine.reportedChecksum() ? Json(*engine.reportedChecksum()) : Json();
    checksum["expected"] = edition_.expectedChecksum;
    result_["checksum"] = checksum;
    result_["bytesSent"] = observer.sent();
    result_["verdict"] = verdict;
    if (!verdict) {
      result_["failure"] = FailureJson(failure);
      Elapsed();
      if (failure.cause == FailureCause::Interrupted) {
        if (failure.bytesWritten == 0) {
          return Interrupted("stopped before programming; nothing was written; " +
                             std::string(kRunAgain));
        }
        return Interrupted("programming stopped after " + std::to_string(failure.bytesWritten) +
                           " of " + std::to_string(failure.bytesTotal) + " bytes; " +
                           std::string(kRunAgain));
      }
      return Set(kExitProgramFailed, "programming-failed", DescribeFailure(failure));
    }
    Phase("Programmed and verified " + std::to_string(image.size()) + " bytes");
    return Judge(engine, observer);
  }

  // The judgement: the loader must leave the bus and the pad come back under its own identity.
  // Decided as soon as both hold; at the deadline, whatever holds then.
  int Judge(UpdateEngine& engine, RunObserver& observer) {
    display_.Note("Programmed and verified; waiting for the pad to come back (at most " +
                  Seconds(options_.settleMs) + ").");
    const std::uint32_t endTick = services_.TickCount();
    bool loaderGone = false;
    bool padBack = false;
    bool interrupted = false;
    for (;;) {
      // On the updated loader's port when it is known; any loader and pad otherwise.
      loaderGone = !engine.UpdatedLoaderPresent();
      padBack = engine.GamepadBack();
      if (options_.traceBus) {
        observer.OnBus(services_.TickCount(), !loaderGone, padBack, engine.updatedPort());
      }
      if (loaderGone && padBack) break;
      if (StopRequested(console_)) {
        interrupted = true;
        break;
      }
      const Milliseconds waited = services_.TickCount() - endTick;
      if (waited >= options_.settleMs) break;
      waiter_.WaitForChange(options_.settleMs - waited);
    }
    result_["loaderGone"] = loaderGone;
    result_["padBack"] = padBack;
    result_["settleMs"] = services_.TickCount() - endTick;
    Elapsed();
    if (interrupted) {
      return Interrupted(
          "stopped while waiting for the pad to come back; the firmware was programmed, verified "
          "and started");
    }
    Phase("Judged");
    if (!loaderGone) {
      return Set(kExitPadNotBack, "pad-not-back",
                 "programmed and verified, but the loader is still on the bus after " +
                     Seconds(options_.settleMs));
    }
    if (!padBack) {
      const UsbIdentity pad = GamepadIdentity();
      const std::string where =
          engine.judgedByPort() ? " on USB port " + engine.updatedPort() : std::string();
      return Set(kExitPadNotBack, "pad-not-back",
                 "programmed and verified, but the pad (USB " + UsbId(pad.vendorId, pad.productId) +
                     ") did not come back within " + Seconds(options_.settleMs) + where);
    }
    display_.Update(100);
    return Set(kExitSuccess, "success", {});
  }

  // While the image is written a first Ctrl-C stops after the packet in flight; a second one
  // ends the process at once, with the interrupted result printed all the same.
  void ArmImmediateStop(std::uint32_t size) {
    if (console_.interruption == nullptr) return;
    const bool bar = console_.errIsTerminal && console_.verbosity != Verbosity::Quiet;
    const std::string clear = bar ? "\r\x1b[K" : "";
    const std::string reason = "stopped at once during programming (" + std::to_string(size) +
                               " bytes, partly written); " + std::string(kRunAgain);
    Json result = result_;
    result["result"] = "interrupted";
    result["reason"] = reason;
    std::string out;
    if (options_.json) {
      Json head;
      head["command"] = "update";
      head["result"] = "interrupted";
      head["exitCode"] = kExitInterrupted;
      head["message"] = Message(kExitInterrupted, reason);
      head["reason"] = reason;
      for (const auto& [key, value] : result.items())
        if (!head.contains(key)) head[key] = value;
      out = head.dump(2) + "\n";
    } else {
      out = Message(kExitInterrupted, reason) + "\n";
    }
    console_.interruption->ArmImmediateStop(
        clear + "Stopping after this packet... press Ctrl-C again to stop at once.\n", out,
        (bar ? "\n" : "") + std::string(kDiagnosticPrefix) + reason + "\n", kExitInterrupted);
  }

  // The bar follows the bytes of the image sent so far; before programming it stays at the start.
  void ShowProgress(const RunObserver& observer) {
    int percent = 0;
    if (observer.total() > 0) {
      percent = kProgrammingStartPercent + static_cast<int>(std::uint64_t{kProgrammingPercent} *
                                                            observer.sent() / observer.total());
    }
    display_.Update(std::max(percent, display_.percent()));
  }

  std::string ImageName() const {
    if (options_.firmware != nullptr) return options_.firmware->path();
    return "the " + std::string(edition_.name) + " edition";
  }

  // With --verbose: each phase and how long it took.
  void Phase(const std::string& what) {
    const std::uint32_t now = services_.TickCount();
    if (console_.verbosity == Verbosity::Verbose) {
      display_.Note(what + " in " + Seconds(now - phaseTick_) + " (" + Seconds(now - startTick_) +
                    " since the start).");
    }
    phaseTick_ = now;
  }

  void Elapsed() { result_["elapsedMs"] = services_.TickCount() - startTick_; }

  int Set(int code, const char* outcome, const std::string& reason) {
    result_["result"] = outcome;
    if (!reason.empty()) result_["reason"] = reason;
    reason_ = reason;
    return code;
  }

  int Interrupted(const std::string& reason) {
    return Set(kExitInterrupted, "interrupted", reason);
  }

  std::string Message(int code, const std::string& reason) const {
    const std::string tag = options_.simulation.empty() ? "" : " (simulated)";
    if (code == kExitSuccess) return "Update successful" + tag + ".";
    if (code == kExitInterrupted) return "Update interrupted" + tag + ": " + reason + ".";
    return "Update failed" + tag + ": " + reason + ".";
  }

  int Conclude(int code) {
    display_.Finish();
    return Finish(console_, options_.json, result_, code, Message(code, reason_));
  }

  DeviceServices& services_;
  DeviceWaiter& waiter_;
  Console& console_;
  const UpdateOptions& options_;
  const EditionProfile& edition_;
  ProgressDisplay display_;
  Json result_;
  std::string reason_;
  std::uint32_t startTick_ = 0;
  std::uint32_t phaseTick_ = 0;
};

}  // namespace

int RunUpdate(DeviceServices& services, DeviceWaiter& waiter, Console& console,
              const UpdateOptions& options) {
  const EditionProfile* edition = SessionImage(options);
  if (edition == nullptr) return UnknownEdition(console, options.json, "update", options.edition);
  if (options.firmware != nullptr) NoteFirmware(console, *options.firmware);
  UpdateRun run(services, waiter, console, options, *edition);
  return run.Run();
}

}  // namespace padwright::cli
