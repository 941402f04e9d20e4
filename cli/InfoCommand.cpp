// The info command: connect and identify the loader, then close without starting the firmware.
#include <memory>
#include <ostream>
#include <string>

#include "cli/Commands.h"
#include "cli/Reporting.h"
#include "cli/RunObserver.h"

namespace padwright::cli {

int RunInfo(DeviceServices& os, DeviceWaiter& waiter, Console& console,
            const InfoOptions& options) {
  const EditionProfile* edition = FindEdition(options.edition);
  if (edition == nullptr) return UnknownEdition(console, options.json, "info", options.edition);

  Json result;
  result["command"] = "info";
  if (!options.simulation.empty()) result["simulation"] = options.simulation;
  const auto fail = [&](int code, const char* outcome, const std::string& reason) {
    result["result"] = outcome;
    result["reason"] = reason;
    return Finish(console, options.json, result, code, "Info failed: " + reason + ".");
  };

  std::unique_ptr<TraceWriter> trace;
  std::string error;
  if (!OpenTrace(options.tracePath, os, trace, error)) return fail(kExitError, "error", error);

  UpdateEngine engine(os, *edition, GamepadIdentity());
  RunObserver observer(trace.get());
  engine.SetLinkObserver(&observer);
  const auto note = [&](std::string_view text) {
    std::ostream& stream = options.json ? console.err : console.out;
    stream << text << '\n' << std::flush;
  };
  if (const LoaderSearch search = FindLoader(os, engine, waiter, options, note);
      search.code != kExitSuccess) {
    engine.EndSession();
    console.err << search.detail << std::flush;
    return fail(search.code, search.outcome, search.reason);
  }
  if (!engine.loaderInterface().port.empty()) result["port"] = engine.loaderInterface().port;
  if (!engine.ConnectForUpdate()) {
    engine.EndSession();
    engine.SetLinkObserver(nullptr);
    if (Json loader = PartialLoaderJson(engine); !loader.empty()) result["loader"] = loader;
    result["failure"] = FailureJson(engine.lastFailure());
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
  return Finish(console, options.json, result, kExitSuccess,
                "Session closed without starting the firmware; the loader stays in ISP mode.");
}

}  // namespace padwright::cli
