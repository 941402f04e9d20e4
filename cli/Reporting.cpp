#include "cli/Reporting.h"

#include <cstdio>
#include <optional>

#include "cli/Commands.h"

namespace padwright::cli {

const std::string_view kNoLoaderReason =
    "no ISP loader found (USB 0416:a316); plug the pad in while holding L3 pressed and the D-pad "
    "to the right";

std::string Hex16(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

std::string Hex32(std::uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string UsbId(std::uint16_t vendorId, std::uint16_t productId) {
  char text[12];
  std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
  return text;
}

std::string Seconds(Milliseconds ms) {
  char text[24];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

int Finish(Console& console, bool json, Json result, int exitCode, const std::string& message) {
  if (json) {
    // The verdict first, the details after it.
    Json head;
    head["command"] = result["command"];
    head["result"] = result.contains("result") ? result["result"] : Json("error");
    head["exitCode"] = exitCode;
    head["message"] = message;
    if (result.contains("reason")) head["reason"] = result["reason"];
    for (auto& [key, value] : result.items())
      if (!head.contains(key)) head[key] = value;
    console.out << head.dump(2) << '\n' << std::flush;
  } else {
    console.out << message << '\n' << std::flush;
  }
  return exitCode;
}

const EditionProfile* FindEdition(std::string_view name) {
  if (name == SecondEdition().name) return &SecondEdition();
  if (name == ThirdEdition().name) return &ThirdEdition();
  return nullptr;
}

int UnknownEdition(Console& console, bool json, const char* command, const std::string& name) {
  Json result;
  result["command"] = command;
  result["result"] = "error";
  const std::string reason = "unknown edition \"" + name + "\"";
  result["reason"] = reason;
  return Finish(console, json, result, kExitUsage, "padwright-cli: " + reason);
}

Json LoaderJson(const IspSession& session) {
  Json loader;
  loader["version"] = session.loaderVersion;
  loader["deviceId"] = session.deviceId;
  loader["config0"] = session.config0;
  loader["config1"] = session.config1;
  return loader;
}

Json PartialLoaderJson(const UpdateEngine& engine) {
  const UpdateFailure& failure = engine.lastFailure();
  // A step's value was read when the run went past the step, or stopped at it only because the
  // value itself was refused.
  const auto read = [&failure](FailurePhase step) {
    if (failure.phase != step) return failure.phase > step;
    return failure.cause == FailureCause::VersionRefused ||
           failure.cause == FailureCause::DeviceIdZero;
  };
  const IspSession& session = engine.session();
  Json loader = Json::object();
  if (read(FailurePhase::Version)) loader["version"] = session.loaderVersion;
  if (read(FailurePhase::DeviceId)) loader["deviceId"] = session.deviceId;
  if (read(FailurePhase::Config)) {
    loader["config0"] = session.config0;
    loader["config1"] = session.config1;
  }
  return loader;
}

Json FailureJson(const UpdateFailure& failure) {
  Json json;
  json["phase"] = PhaseName(failure.phase);
  json["cause"] = CauseName(failure.cause);
  if (failure.phase == FailurePhase::Chunk) {
    json["chunk"] = failure.chunk;
    json["chunks"] = failure.chunks;
  }
  if (failure.resends > 0) json["resends"] = failure.resends;
  switch (failure.cause) {
    case FailureCause::VersionRefused:
      json["version"] = failure.version;
      break;
    case FailureCause::ChecksumMismatch:
      json["got"] = failure.got;
      json["expected"] = failure.expected;
      break;
    case FailureCause::BadImage:
      json["line"] = failure.line > 0 ? Json(failure.line) : Json();
      json["reason"] = failure.reason;
      break;
    default:
      break;
  }
  if (failure.phase >= FailurePhase::ProgramSync) json["bytesWritten"] = failure.bytesWritten;
  return json;
}

Json TraceJson(const std::string& path, const TraceWriter& trace) {
  return {{"path", path}, {"requests", trace.requests()}, {"replies", trace.replies()}};
}

bool OpenTrace(const std::string& path, DeviceServices& os, std::unique_ptr<TraceWriter>& trace,
               std::string& error) {
  if (path.empty()) return true;
  trace = std::make_unique<TraceWriter>(path, os.TickCount());
  if (trace->ok()) return true;
  error = "cannot write the trace file " + path;
  return false;
}

DeviceSelector SelectorFor(DeviceServices& os, const std::string& device) {
  if (device.empty()) return {};
  if (device.starts_with('/')) return {{}, device};
  for (const HidInterface& present : os.DescribeHidInterfaces()) {
    if (present.path == device) return {{}, device};
  }
  return {device, {}};
}

std::string NoAccessLine(const InaccessibleDevice& loader) {
  std::string where = loader.where.path;
  if (!loader.where.port.empty()) where += " (USB port " + loader.where.port + ")";
  std::string why = loader.error.text;
  if (loader.error.code != 0) why += " (error " + std::to_string(loader.error.code) + ")";
  return "the loader at " + where + " cannot be opened: " + why +
         "; install the udev rule 70-padwright.rules (the padwright-cli package ships it), then "
         "unplug the pad and plug it in again";
}

namespace {

std::string Candidates(const std::vector<MatchingDevice>& loaders) {
  std::string text;
  for (const MatchingDevice& loader : loaders) {
    text += "  " + (loader.where.port.empty() ? std::string("(port unknown)") : loader.where.port) +
            "  " + loader.where.path + (loader.error ? "  (no access)" : "") + "\n";
  }
  return text;
}

}  // namespace

LoaderSearch FindLoader(DeviceServices& os, UpdateEngine& engine, DeviceWaiter& waiter,
                        const SessionOptions& options,
                        const std::function<void(std::string_view)>& note) {
  engine.SelectLoader(SelectorFor(os, options.device));
  bool toldWaiting = false;
  bool toldAccess = false;
  for (;;) {
    const bool opened = engine.OpenLoader();
    const std::optional<InaccessibleDevice>& locked = engine.inaccessibleLoader();
    if (options.device.empty() && (opened || locked)) {
      // A second look only when there is a loader at all, to see whether it is the only one.
      const std::vector<MatchingDevice> loaders = engine.PresentLoaders();
      if (loaders.size() >= 2) {
        engine.ForgetLoader();
        return {kExitUsage, "error",
                std::to_string(loaders.size()) +
                    " loaders are plugged in; choose one with --device PORT or --device NODE",
                "padwright-cli: " + std::to_string(loaders.size()) +
                    " loaders are plugged in; choose one with --device:\n" + Candidates(loaders)};
      }
    }
    if (opened) return {};
    if (locked && !options.wait) {
      return {kExitNoAccess, "no-access", NoAccessLine(*locked),
              "padwright-cli: " + NoAccessLine(*locked) + "\n"};
    }
    if (!options.wait) return {kExitNoLoader, "no-loader", std::string(kNoLoaderReason), {}};
    if (locked && !toldAccess) {
      note("Waiting for access: " + NoAccessLine(*locked) + ".");
      toldAccess = true;
    } else if (!locked && !toldWaiting) {
      note(
          "Waiting for the loader: plug the pad in while holding L3 pressed and the D-pad to the "
          "right.");
      toldWaiting = true;
    }
    if (!waiter.WaitForChange(std::nullopt)) {
      return {kExitNoLoader, "no-loader", std::string(kNoLoaderReason), {}};
    }
  }
}

}  // namespace padwright::cli
