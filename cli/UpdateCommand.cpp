// The update command: renders the one update run (UpdateRun) on the terminal or as JSON. The run
// finds the loader, connects, programs, ends the session and judges the result; this file only
// says what happens and how it ended.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Interruption.h"
#include "cli/Reporting.h"
#include "cli/RunObserver.h"
#include "cli/RunVerdict.h"
#include "isp/FailureAdvice.h"
#include "isp/IspPacket.h"
#include "isp/UpdateRun.h"

namespace padwright::cli {

namespace {

using text::Msg;
using text::MsgPlural;

// The advice of an update stopped after part of the image: the pad stays in update mode.
std::string PartlyWrittenAdvice(const text::Language& say) {
  UpdateFailure failure;
  failure.phase = FailurePhase::Chunk;
  failure.cause = FailureCause::Interrupted;
  return AdviceFor(failure, say).advice;
}

// On a terminal the clock on the progress line goes on while the run waits for the pad.
constexpr Milliseconds kClockTickMs = 1000;

ProgressDisplay::Style DisplayStyle(DeviceServices& services, const Console& console,
                                    const UpdateOptions& options) {
  ProgressDisplay::Style style;
  style.terminal = console.errIsTerminal;
  style.quiet = console.verbosity == Verbosity::Quiet;
  style.simulated = !options.simulation.empty();
  style.say = console.language;
  style.columns = console.columns;
  style.now = [&services] { return services.TickCount(); };
  return style;
}

// Waits as the command's waiter does, but on a terminal no longer than a clock tick at a time,
// redrawing the progress line's clock in between.
class TickingWaiter final : public DeviceWaiter {
 public:
  TickingWaiter(DeviceWaiter& inner, ProgressDisplay& display, bool ticking)
      : inner_(inner), display_(display), ticking_(ticking) {}

  bool WaitForChange(std::optional<Milliseconds> timeout) override {
    if (!ticking_ || (timeout && *timeout <= kClockTickMs)) return inner_.WaitForChange(timeout);
    inner_.WaitForChange(kClockTickMs);
    display_.Redraw();
    return true;  // the caller looks again and waits for what is left
  }

 private:
  DeviceWaiter& inner_;
  ProgressDisplay& display_;
  bool ticking_;
};

class UpdateCommand final : private RunEvents {
 public:
  UpdateCommand(DeviceServices& services, DeviceWaiter& waiter, Console& console,
                const UpdateOptions& options, const EditionProfile& edition)
      : services_(services),
        waiter_(waiter),
        console_(console),
        options_(options),
        edition_(edition),
        say_(console.language),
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
    trace_ = trace.get();
    if (trace) {
      // A trace that cannot be written is said at once; the update goes on.
      trace->SetErrorHandler([this](const WriteError& failure) {
        display_.Note(std::string(kDiagnosticPrefix) + failure.Describe(console_.language));
      });
    }

    UpdateRun run(services_, edition_, GamepadIdentity());
    run_ = &run;
    if (console_.interruption != nullptr) run.SetStopRequest(&console_.interruption->stop());
    RunObserver observer(trace.get());
    run.SetLinkObserver(&observer);
    run.SetEvents(this);
    run.SetHooks({});
    const int code = Update(run);
    run.SetLinkObserver(nullptr);
    run.SetEvents(nullptr);
    run_ = nullptr;
    // The engine's own failure ends the trace; a judgement's is the bus's looks before it.
    if (trace && result_.contains("failure") && result_["failure"]["phase"] != "judgement") {
      trace->OnFailure(services_.TickCount(), result_["failure"]);
    }
    if (trace) {
      result_["trace"] = TraceJson(options_.tracePath, *trace);
      if (const std::optional<WriteError> lost = trace->Finish()) {
        // The pad's result stands; the lost record makes a success exit 1.
        result_["trace"]["error"] = lost->Describe();
        if (code == kExitSuccess) {
          traceLost_ = *lost;
          return Conclude(kExitError);
        }
      }
    }
    return Conclude(code);
  }

 private:
  int Update(UpdateRun& run) {
    startTick_ = services_.TickCount();
    phaseTick_ = startTick_;

    SearchOptions search;
    search.selector = SelectorFor(services_, options_.device);
    search.wait = options_.wait;
    search.waitLimit = options_.waitLimit;
    const LoaderSearch found = run.FindLoader(search, &waiter_);
    if (found.outcome != Search::Found) {
      run.EndSession();
      Elapsed();
      const SearchEnd end = EndOfSearch(found, options_, result_, say_);
      return Set(end.code, end.outcome, end.reason, end.said);
    }
    Phase(Msg("Loader found in {time} ({since} since the start)."));
    const std::string port = run.loaderInterface().port;
    if (!port.empty()) result_["port"] = port;
    display_.Note(
        port.empty() ? say_(Msg("Loader found; connecting."))
                     : say_(Msg("Loader found on USB port {port}; connecting."), {{"port", port}}));

    ArmImmediateStop();
    RunOutcome outcome = run.Execute();
    if (console_.interruption != nullptr) console_.interruption->Disarm();
    if (outcome.failure.phase >= FailurePhase::ProgramSync || outcome.programmed) {
      Json checksum;
      checksum["reported"] = run.reportedChecksum() ? Json(*run.reportedChecksum()) : Json();
      checksum["expected"] = run.edition().expectedChecksum;
      result_["checksum"] = checksum;
      result_["verdict"] = outcome.programmed;
    }
    result_["bytesSent"] = run.progress().bytesWritten();
    if (outcome.result != RunResult::Programmed) {
      if (Json loader = PartialLoaderJson(run.engine()); !loader.empty() && !identified_) {
        result_["loader"] = loader;
      }
      return Failed(outcome);
    }
    Phase(MsgPlural("Programmed and verified {count} byte in {time} ({since} since the start).",
                    "Programmed and verified {count} bytes in {time} ({since} since the start)."),
          run.image().size());
    // The image is written and verified: the line says 100% before it says so, and stays there
    // while the pad restarts (its clock goes on).
    display_.Update(100, run.progress().remaining(services_.TickCount()));

    display_.Note(say_(Msg("Programmed and verified; waiting for the pad to come back (at most "
                           "{time})."),
                       {{"time", Seconds(options_.settleMs, say_)}}));
    TickingWaiter ticking(waiter_, display_,
                          console_.errIsTerminal && console_.verbosity != Verbosity::Quiet);
    outcome = run.AwaitJudgement(ticking, options_.settleMs);
    result_["loaderGone"] = outcome.loaderGone;
    result_["padBack"] = outcome.padBack;
    result_["settleMs"] = services_.TickCount() - judgementStart_;
    if (!outcome.succeeded()) return Failed(outcome);
    Elapsed();
    Phase(Msg("Judged in {time} ({since} since the start)."));
    display_.Update(run.progress().percent());
    return Set(kExitSuccess, "success", {});
  }

  // A run that did not succeed: its failure, its advice and the exit code of its step.
  int Failed(const RunOutcome& outcome) {
    const UpdateFailure& failure = outcome.failure;
    result_["failure"] = FailureJson(failure);
    result_["advice"] = CommandAdvice(failure, options_.firmware);
    advice_ = CommandAdvice(failure, options_.firmware, console_.language);
    Elapsed();
    if (outcome.result != RunResult::Interrupted && failure.phase == FailurePhase::Judgement) {
      Phase(Msg("Judged in {time} ({since} since the start)."));
    }
    // What to do next is the advice's, said once after the reason.
    const RunVerdict verdict = VerdictOf(outcome, ReasonUse::BeforeAdvice);
    return Set(verdict.exitCode, verdict.result, verdict.reason,
               VerdictOf(outcome, ReasonUse::BeforeAdvice, console_.language).reason);
  }

  // ---- what the run reports ----------------------------------------------------------------

  void OnPhase(RunPhase phase) override {
    if (phase == RunPhase::WaitingForPad) judgementStart_ = services_.TickCount();
    if (phase == RunPhase::Programming) {
      const IspSession& session = run_->session();
      const FirmwareImage& image = run_->image();
      result_["image"] = {
          {"start", image.startAddress()}, {"size", image.size()}, {"sum16", Sum16(image.bytes())}};
      const std::initializer_list<text::Arg> args = {
          {"version", std::to_string(session.loaderVersion)},
          {"id", Hex32(session.deviceId)},
          {"path", options_.firmware != nullptr ? options_.firmware->path() : std::string()},
          {"edition", std::string(edition_.name)}};
      display_.Note(
          options_.firmware != nullptr
              ? say_(MsgPlural("Loader version {version}, device ID {id}; writing {count} byte of "
                               "{path}.",
                               "Loader version {version}, device ID {id}; writing {count} bytes of "
                               "{path}."),
                     image.size(), args)
              // Translators: {edition} is the edition's name as typed, "second" or "third".
              : say_(MsgPlural("Loader version {version}, device ID {id}; writing {count} byte of "
                               "the {edition} edition.",
                               "Loader version {version}, device ID {id}; writing {count} bytes of "
                               "the {edition} edition."),
                     image.size(), args));
    }
  }

  void OnWaitingForLoader(const std::optional<InaccessibleDevice>& locked) override {
    if (locked && !toldAccess_) {
      // Translators: {reason} says which loader cannot be opened, why and how to fix it.
      display_.Note(
          say_(Msg("Waiting for access: {reason}."), {{"reason", NoAccessReason(*locked, say_)}}));
      toldAccess_ = true;
    } else if (!locked && !toldWaiting_) {
      display_.Note(
          say_(Msg("Waiting for the loader: plug the pad in while holding L3 pressed and "
                   "the D-pad to the right.")));
      toldWaiting_ = true;
    }
  }

  void OnIdentified(const IspSession& session) override {
    identified_ = true;
    Phase(Msg("Connected and identified the loader in {time} ({since} since the start)."));
    result_["loader"] = LoaderJson(session);
  }

  void OnProgress(const RunProgress& progress) override {
    // A chunk asked again takes the run back a little; the line does not go back with it.
    display_.Update(std::max(progress.percent(), display_.percent()),
                    progress.remaining(services_.TickCount()));
  }

  void OnBusLook(const BusLook& look) override {
    if (options_.traceBus && trace_ != nullptr) {
      trace_->OnBus(look.timeMs, look.loaderPresent, look.padBack, look.port);
    }
  }

  // While the image is written a first Ctrl-C stops after the packet in flight; a second one
  // ends the process at once, with the interrupted result printed all the same.
  void ArmImmediateStop() {
    if (console_.interruption == nullptr) return;
    const bool bar = console_.errIsTerminal && console_.verbosity != Verbosity::Quiet;
    const std::string clear = bar ? "\r\x1b[K" : "";
    constexpr text::Message kAtOnce = Msg("stopped at once during programming (partly written)");
    const std::string reason(kAtOnce.source);
    const std::string said = say_(kAtOnce);
    Json result = result_;
    result["result"] = "interrupted";
    result["reason"] = reason;
    result["advice"] = PartlyWrittenAdvice(text::Language());
    std::string out;
    if (options_.json) {
      Json head;
      head["command"] = "update";
      head["result"] = "interrupted";
      head["exitCode"] = kExitInterrupted;
      head["message"] =
          Message(text::Language(), kExitInterrupted, reason, result["advice"].get<std::string>());
      head["reason"] = reason;
      for (const auto& [key, value] : result.items())
        if (!head.contains(key)) head[key] = value;
      out = head.dump(2) + "\n";
    } else {
      out = Message(console_.language, kExitInterrupted, said,
                    PartlyWrittenAdvice(console_.language)) +
            "\n";
    }
    console_.interruption->ArmImmediateStop(
        clear + say_(Msg("Stopping after this packet... press Ctrl-C again to stop at once.")) +
            "\n",
        out, (bar ? "\n" : "") + std::string(kDiagnosticPrefix) + said + "\n", kExitInterrupted);
  }

  // With --verbose: each phase and how long it took.
  // `what` names the phase with its {time} and the {since} the start.
  void Phase(text::Message what) {
    Phase([&](std::initializer_list<text::Arg> args) { return say_(what, args); });
  }
  void Phase(text::PluralMessage what, unsigned long n) {
    Phase([&](std::initializer_list<text::Arg> args) { return say_(what, n, args); });
  }
  template <typename Say>
  void Phase(const Say& line) {
    const std::uint32_t now = services_.TickCount();
    if (console_.verbosity == Verbosity::Verbose) {
      display_.Note(line(
          {{"time", Seconds(now - phaseTick_, say_)}, {"since", Seconds(now - startTick_, say_)}}));
    }
    phaseTick_ = now;
  }

  void Elapsed() { result_["elapsedMs"] = services_.TickCount() - startTick_; }

  // `reason` is English, for the JSON; `said` the same in the person's language.
  int Set(int code, const char* outcome, const std::string& reason,
          std::optional<std::string> said = std::nullopt) {
    result_["result"] = outcome;
    if (!reason.empty()) result_["reason"] = reason;
    reason_ = reason;
    reasonSaid_ = said.value_or(reason);
    return code;
  }

  // The human result line: `say` is the person's language, or English for the JSON `message`.
  std::string Message(const text::Language& say, int code, const std::string& reason,
                      const std::string& advice) const {
    using text::Msg;
    const bool simulated = !options_.simulation.empty();
    if (code == kExitSuccess) {
      return simulated ? say(Msg("Update successful (simulated)."))
                       : say(Msg("Update successful."));
    }
    if (traceLost_) {
      const text::Arg problem{"problem", traceLost_->Describe(say)};
      // Translators: {problem} says why the trace file could not be written.
      return simulated ? say(Msg("Update successful (simulated), but {problem}."), {problem})
                       : say(Msg("Update successful, but {problem}."), {problem});
    }
    const text::Arg because{"reason", reason};
    const text::Arg then{"advice", advice};
    if (code == kExitInterrupted) {
      if (advice.empty()) {
        // Translators: {reason} is the technical account of what went wrong, in English.
        return simulated ? say(Msg("Update interrupted (simulated): {reason}."), {because})
                         : say(Msg("Update interrupted: {reason}."), {because});
      }
      // Translators: {reason} is the technical account, in English; {advice} is what to do next.
      return simulated
                 ? say(Msg("Update interrupted (simulated): {reason}. {advice}"), {because, then})
                 : say(Msg("Update interrupted: {reason}. {advice}"), {because, then});
    }
    if (advice.empty()) {
      // Translators: {reason} is the technical account of what went wrong, in English.
      return simulated ? say(Msg("Update failed (simulated): {reason}."), {because})
                       : say(Msg("Update failed: {reason}."), {because});
    }
    // Translators: {reason} is the technical account, in English; {advice} is what to do next.
    return simulated ? say(Msg("Update failed (simulated): {reason}. {advice}"), {because, then})
                     : say(Msg("Update failed: {reason}. {advice}"), {because, then});
  }

  int Conclude(int code) {
    display_.Finish();
    const std::string message =
        options_.json
            ? Message(text::Language(), code, reason_,
                      result_.contains("advice") ? result_["advice"].get<std::string>() : "")
            : Message(console_.language, code, reasonSaid_, advice_);
    return Finish(console_, options_.json, result_, code, message, reasonSaid_);
  }

  DeviceServices& services_;
  DeviceWaiter& waiter_;
  Console& console_;
  const UpdateOptions& options_;
  const EditionProfile& edition_;
  const text::Language& say_;  // the person's language
  ProgressDisplay display_;
  TraceWriter* trace_ = nullptr;
  UpdateRun* run_ = nullptr;
  Json result_;
  std::string reason_;                   // English, as the JSON says it
  std::string reasonSaid_;               // the same in the person's language
  std::string advice_;                   // the advice of a failed run, in the person's language
  std::optional<WriteError> traceLost_;  // a successful update whose trace could not be written
  std::uint32_t startTick_ = 0;
  std::uint32_t phaseTick_ = 0;
  std::uint32_t judgementStart_ = 0;
  bool toldWaiting_ = false;
  bool toldAccess_ = false;
  bool identified_ = false;
};

}  // namespace

int RunUpdate(DeviceServices& services, DeviceWaiter& waiter, Console& console,
              const UpdateOptions& options) {
  const EditionProfile* edition = SessionImage(options);
  if (edition == nullptr) return UnknownEdition(console, options.json, "update", options.edition);
  if (options.firmware != nullptr) NoteFirmware(console, *options.firmware);
  UpdateCommand command(services, waiter, console, options, *edition);
  return command.Run();
}

}  // namespace padwright::cli
