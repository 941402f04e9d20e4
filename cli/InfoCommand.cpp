// The info command: connect and identify the loader, then close without starting the firmware.
#include <memory>
#include <ostream>
#include <string>

#include "cli/Commands.h"
#include "cli/Interruption.h"
#include "cli/Reporting.h"
#include "cli/RunObserver.h"

namespace padwright::cli {

int RunInfo(DeviceServices& services, DeviceWaiter& waiter, Console& console,
            const InfoOptions& options) {
  const EditionProfile* edition = FindEdition(options.edition);
  if (edition == nullptr) return UnknownEdition(console, options.json, "info", options.edition);

  Json result;
  result["command"] = "info";
  if (!options.simulation.empty()) result["simulation"] = options.simulation;
  const std::string tag = options.simulation.empty() ? "" : " (simulated)";
  const auto fail = [&](int code, const char* outcome, const std::string& reason) {
    result["result"] = outcome;
    result["reason"] = reason;
    const char* verb = code == kExitInterrupted ? "Info interrupted" : "Info failed";
    return Finish(console, options.json, result, code, verb + tag + ": " + reason + ".");
  };

  std::unique_ptr<TraceWriter> trace;
  std::string error;
  if (!OpenTrace(options.tracePath, services, trace, error)) {
    return ReportError(console, options.json, result, kExitError, error,
                       std::string(kDiagnosticPrefix) + error);
  }

  UpdateEngine engine(services, *edition, GamepadIdentity());
  if (console.interruption != nullptr) engine.SetStopRequest(&console.interruption->stop());
  RunObserver observer(trace.get());
  engine.SetLinkObserver(&observer);
  const auto note = [&](std::string_view text) {
    if (console.verbosity != Verbosity::Quiet) console.err << text << '\n' << std::flush;
  };
  const LoaderSearch search = FindLoader(services, engine, waiter, options, console, note);
  if (search.outcome != Search::Found) {
    engine.EndSession();
    const SearchEnd end = EndOfSearch(search, options, result);
    return fail(end.code, end.outcome, end.reason);
  }
  if (!engine.loaderInterface().port.empty()) result["port"] = engine.loaderInterface().port;
  if (!engine.ConnectForUpdate()) {
    engine.EndSession(StartApplication::No);
    engine.SetLinkObserver(nullptr);
    if (Json loader = PartialLoaderJson(engine); !loader.empty()) result["loader"] = loader;
    result["failure"] = FailureJson(engine.lastFailure());
    if (trace) trace->OnFailure(services.TickCount(), result["failure"]);
    if (engine.lastFailure().cause == FailureCause::Interrupted) {
      return fail(kExitInterrupted, "interrupted", "stopped before the loader was identified");
    }
    return fail(kExitConnectFailed, "connect-failed", DescribeFailure(engine.lastFailure()));
  }
  // Closed without RunAprom: the loader stays in ISP mode for an update to follow.
  const IspSession session = engine.session();
  engine.EndSession(StartApplication::No);
  engine.SetLinkObserver(nullptr);

  result["result"] = "success";
  result["loader"] = LoaderJson(session);
  result["loader"]["apromSize"] = session.apromSize;
  if (trace) result["trace"] = TraceJson(options.tracePath, *trace);
  if (!options.json) {
    console.out << "Loader version  " << unsigned{session.loaderVersion} << '\n'
                << "Device ID       " << Hex32(session.deviceId) << '\n'
                << "Config word 0   " << Hex32(session.config0) << '\n'
                << "Config word 1   " << Hex32(session.config1) << '\n'
                << "APROM size      " << session.apromSize << " bytes\n";
  }
  return Finish(
      console, options.json, result, kExitSuccess,
      "Session closed without starting the firmware; the loader stays in ISP mode" + tag + ".");
}

}  // namespace padwright::cli
