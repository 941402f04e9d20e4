// The info command: the run connects and identifies the loader, then closes the session without
// starting the firmware; this file tells what it read.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "cli/Commands.h"
#include "cli/Interruption.h"
#include "cli/Reporting.h"
#include "cli/RunObserver.h"
#include "isp/FailureAdvice.h"
#include "isp/UpdateRun.h"
#include "text/DisplayWidth.h"
#include "text/Message.h"

namespace padwright::cli {

namespace {

using text::Msg;

// Says once that the search waits, and for what.
class InfoEvents final : public RunEvents {
 public:
  // Keeps only a reference, so the console must outlive this object.
  explicit InfoEvents(const Console& console) : console_(console) {}

  // Each notice comes at most once, since its flag is never reset, however often the search
  // reports that it still waits. A locked device that was already announced matches neither branch
  // and prints nothing. When a device is first locked and later gone, both notices appear, one
  // after the other.
  void OnWaitingForLoader(const std::optional<InaccessibleDevice>& locked) override {
    if (locked && !toldAccess_) {
      Note(console_.language(Msg("Waiting for access: {reason}."),
                             {{"reason", NoAccessReason(*locked, console_.language)}}));
      toldAccess_ = true;
    } else if (!locked && !toldWaiting_) {
      Note(console_.language(
          Msg("Waiting for the loader: plug the pad in while holding L3 pressed and the D-pad to "
              "the right.")));
      toldWaiting_ = true;
    }
  }

 private:
  // A quiet console drops the text, yet the caller still sets its flag. The flush shows the note
  // at once, while the search goes on waiting.
  void Note(const std::string& text) {
    if (console_.verbosity != Verbosity::Quiet) console_.err << text << '\n' << std::flush;
  }

  const Console& console_;
  bool toldWaiting_ = false;
  bool toldAccess_ = false;
};

}  // namespace

// Goes through edition, trace, search and identification in that order, and each step returns
// early when it fails. `result` gathers the JSON along the way, so a failure still reports what
// was put in before it.
int RunInfo(DeviceServices& services, DeviceWaiter& waiter, Console& console,
            const InfoOptions& options) {
  const EditionProfile* edition = FindEdition(options.edition);
  // An unknown edition ends the command before a trace is opened or a device is touched.
  if (edition == nullptr) return UnknownEdition(console, options.json, "info", options.edition);

  Json result;
  result["command"] = "info";
  if (!options.simulation.empty()) result["simulation"] = options.simulation;
  // The JSON's message and reason are English, for scripts; the human line follows the language.
  const text::Language english;
  // `say` is bound to one of two languages that both outlive it. With --json every text made
  // through it is English, whatever the console speaks.
  const text::Language& say = options.json ? english : console.language;
  const bool simulated = !options.simulation.empty();
  std::string adviceSaid;  // the advice of a failure, in the line's language
  // Takes the reason twice: `reason` for the JSON result and `shownReason` in the language of the
  // human line. The captures are by reference, so `adviceSaid` counts as it stands when `fail` is
  // called, not when the lambda is made. Only the exit code decides between "interrupted" and
  // "failed".
  const auto fail = [&](int code, const char* outcome, const std::string& reason,
                        const std::string& shownReason) {
    result["result"] = outcome;
    result["reason"] = reason;
    const bool interrupted = code == kExitInterrupted;
    const text::Arg because{"reason", options.json ? reason : shownReason};
    std::string message;
    if (adviceSaid.empty()) {
      // Each combination is a whole message of its own, so a translation can order the sentence
      // freely.
      const text::Message line = interrupted
                                     ? (simulated ? Msg("Info interrupted (simulated): {reason}.")
                                                  : Msg("Info interrupted: {reason}."))
                                     : (simulated ? Msg("Info failed (simulated): {reason}.")
                                                  : Msg("Info failed: {reason}."));
      message = say(line, {because});
    } else {
      // Translators: {reason} is what went wrong; {advice} is what to do next.
      const text::Message line =
          interrupted ? (simulated ? Msg("Info interrupted (simulated): {reason}. {advice}")
                                   : Msg("Info interrupted: {reason}. {advice}"))
                      : (simulated ? Msg("Info failed (simulated): {reason}. {advice}")
                                   : Msg("Info failed: {reason}. {advice}"));
      message = say(line, {because, {"advice", adviceSaid}});
    }
    return Finish(console, options.json, result, code, message, shownReason);
  };

  // Declared before `run` and `observer`, so it is destroyed after them; the observer holds only a
  // plain pointer to it. It may stay null after OpenTrace succeeds, hence the tests of `trace`
  // further down.
  std::unique_ptr<TraceWriter> trace;
  std::string error;
  if (!OpenTrace(options.tracePath, services, trace, error)) {
    return ReportError(console, options.json, result, kExitError, error,
                       std::string(kDiagnosticPrefix) + error);
  }

  UpdateRun run(services, *edition, GamepadIdentity());
  // The stop request belongs to the console's interruption, and the run gets only its address, so
  // a Ctrl-C during the search or the identification is seen there.
  if (console.interruption != nullptr) run.SetStopRequest(&console.interruption->stop());
  RunObserver observer(trace.get());
  run.SetLinkObserver(&observer);
  InfoEvents events(console);
  run.SetEvents(&events);

  SearchOptions search;
  search.selector = SelectorFor(services, options.device);
  search.wait = options.wait;
  search.waitLimit = options.waitLimit;
  const LoaderSearch found = run.FindLoader(search, &waiter);
  // Any other outcome, a stop or an expired wait included, ends here. EndOfSearch receives
  // `result` and `say` and gives the exit code, the outcome word and both forms of the reason.
  if (found.outcome != Search::Found) {
    run.EndSessionWithoutStart();
    run.SetEvents(nullptr);
    const SearchEnd end = EndOfSearch(found, options, result, say);
    return fail(end.code, end.outcome, end.reason, end.said);
  }
  // The key is left out when the port is unknown, where the list command writes null.
  if (!run.loaderInterface().port.empty()) result["port"] = run.loaderInterface().port;
  // Closed without RunAprom: the loader stays in ISP mode for an update to follow.
  const RunOutcome outcome = run.Identify();
  // `observer` and `events` are declared after `run` and so are destroyed before it. Both are
  // detached while they still exist, which leaves the run no dangling pointers.
  run.SetLinkObserver(nullptr);
  run.SetEvents(nullptr);
  if (outcome.result != RunResult::Success) {
    // What was read before the failure is still reported; an empty object leaves the key out.
    if (Json loader = PartialLoaderJson(run.engine()); !loader.empty()) result["loader"] = loader;
    result["failure"] = FailureJson(outcome.failure);
    result["advice"] = AdviceFor(outcome.failure).advice;
    // Must be set before `fail` is called, because a non-empty `adviceSaid` selects the messages
    // that carry {advice}. The JSON's own advice above is always the English one.
    adviceSaid = AdviceFor(outcome.failure, say).advice;
    if (trace) trace->OnFailure(services.TickCount(), result["failure"]);
    if (outcome.result == RunResult::Interrupted) {
      // The untranslated source text becomes the JSON's reason, and the same message put through
      // `say` becomes the shown one.
      constexpr text::Message kStopped = Msg("stopped before the loader was identified");
      return fail(kExitInterrupted, "interrupted", std::string(kStopped.source), say(kStopped));
    }
    return fail(kExitConnectFailed, "connect-failed", DescribeFailure(outcome.failure),
                DescribeFailure(outcome.failure, say));
  }
  const IspSession& session = run.session();

  result["result"] = "success";
  result["loader"] = LoaderJson(session);
  result["loader"]["apromSize"] = session.apromSize;
  if (trace) result["trace"] = TraceJson(options.tracePath, *trace);
  // The rows belong to the human output alone; with --json the same values stand in
  // `result["loader"]`.
  if (!options.json) {
    const std::pair<std::string, std::string> rows[] = {
        {say(Msg("Loader version")), std::to_string(unsigned{session.loaderVersion})},
        {say(Msg("Device ID")), Hex32(session.deviceId)},
        {say(Msg("Config word 0")), Hex32(session.config0)},
        {say(Msg("Config word 1")), Hex32(session.config1)},
        {say(Msg("APROM size")),
         say(text::MsgPlural("{count} byte", "{count} bytes"), session.apromSize)},
    };
    // Widths are counted in terminal columns, not bytes, so translated labels line up too. In
    // English the longest label, "Loader version", takes 14 columns, so the values start after 16
    // and "Device ID" gets 7 spaces behind it.
    std::size_t labels = 0;
    for (const auto& [label, value] : rows) labels = std::max(labels, text::DisplayWidth(label));
    for (const auto& [label, value] : rows) {
      console.out << text::PadToWidth(label, labels + 2) << value << '\n';
    }
  }
  return Finish(console, options.json, result, kExitSuccess,
                say(simulated ? Msg("Session closed without starting the firmware; the loader "
                                    "stays in update mode (simulated).")
                              : Msg("Session closed without starting the firmware; the loader "
                                    "stays in update mode.")));
}

}  // namespace padwright::cli
