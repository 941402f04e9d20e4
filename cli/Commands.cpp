/*
 * Runs the update, info, list and hex commands and turns every outcome into an exit code plus a
 * report, either one JSON object or plain text on stdout. For update and info the order is fixed:
 * resolve the edition, open the trace, attach a RunObserver to the engine's link, find the loader,
 * then connect. Update goes on to program the image and watch the bus until the pad returns, while
 * info closes the session right after identifying the loader. The observer sees the reports on the
 * link, feeding the trace file and, during an update, the byte count behind the progress display.
 * Details collect in a JSON object that Finish prints last.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/TraceWriter.h"
#include "firmware/FirmwareImage.h"
#include "isp/IspPacket.h"
#include "isp/UpdateEngine.h"

namespace padwright::cli {

namespace {

using Json = nlohmann::ordered_json;

// Progress shares: the connect sequence fills the first few percent (the engine's own
// positions), the image the next 96, the judgement the last one.
constexpr int kProgrammingStartPercent = 3;
constexpr int kProgrammingPercent = 96;

// The longest text, such as 0xFFFF, takes six characters and the terminator, so it fits the
// eight-byte buffer; a wider format needs a larger one.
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

// Four lower-case digits for each half, padded with zeros, so vendor 0x0416 and product 0xA316
// give "0416:a316".
std::string UsbId(std::uint16_t vendorId, std::uint16_t productId) {
  char text[12];
  std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
  return text;
}

// Dividing by 1000.0 keeps the fraction: 1500 ms gives "1.5 s", and 5000 ms gives "5.0 s".
std::string Seconds(Milliseconds ms) {
  char text[24];
  std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

// What went wrong with the last exchange on the link, as a phrase.
std::string LinkProblem(const IspLink& link) {
  switch (link.LastError) {
    case kErrShortReply:
      return "a short reply from the loader";
    case kErrChecksumEcho:
      return "a reply with a wrong checksum echo";
    case kErrTimeout:
      return "no reply from the loader in time";
    default:
      return "the loader could not be reached (unplugged?)";
  }
}

// Whether the last reply answered the last request, checksum echo and packet number both right.
bool ReplyAccepted(const IspLink& link) {
  // The reply's fields are compared only after an exchange without a link error. The loader has to
  // answer with the request's packet number plus one, so a request numbered 7 is matched by a
  // reply numbered 8.
  if (link.LastError != kErrNone) return false;
  const auto reply = Payload(link.reply());
  const auto request = Payload(link.request());
  return GetLe16(reply, kOffChecksumEcho) == link.requestChecksum() &&
         GetLe32(reply, kOffPacketNumber) == GetLe32(request, kOffPacketNumber) + 1;
}

// Why ConnectLoader failed, told from how far it got (its progress positions) and the link.
std::string DescribeConnectFailure(const UpdateEngine& engine) {
  const int position = engine.position();
  const IspLink& link = engine.link();
  // The steps are tested from the last one back to the first, so each test relies on those above
  // it having failed: position 10 is blamed on SetApromSize and position 7 on ReadConfig.
  // Reordering these tests would name the wrong step. From 13 on the loader has done its part and
  // the fault lies in the image text, so the reason comes from the HEX result instead of the link.
  if (position >= 13) {
    const HexLoadResult& hex = engine.lastHexResult();
    std::string text = "the edition's firmware image does not load: ";
    if (hex.line > 0) text += "line " + std::to_string(hex.line) + ": ";
    return text + hex.reason;
  }
  if (position >= 9) return "SetApromSize failed: " + LinkProblem(link);
  if (position >= 6) return "ReadConfig failed: " + LinkProblem(link);
  if (position == 5) {
    return ReplyAccepted(link) ? "the loader reported device ID 0"
                               : "GetDeviceId failed: " + LinkProblem(link);
  }
  if (position == 4) {
    // If the reply is in order, the exchange itself worked and it was the reported version that
    // stopped the sequence. The same distinction is made for the device ID at position 5.
    if (ReplyAccepted(link)) {
      return "loader version " + std::to_string(engine.session().loaderVersion) +
             " refused (this updater knows versions 1 to 38)";
    }
    return "GetVersion failed: " + LinkProblem(link);
  }
  return "SyncPacketNumber failed: " + LinkProblem(link);
}

// Sees every report: hands it on to the trace, and follows how much of the image is out.
class RunObserver final : public LinkObserver {
 public:
  // The trace may be null, which turns tracing off while the counting goes on. The pointer is not
  // owned, so the writer has to outlive the observer.
  explicit RunObserver(TraceWriter* trace) : trace_(trace) {}

  // Bytes are counted only while this is on; the trace gets the requests either way.
  void SetProgramming(bool on) { programming_ = on; }
  std::uint32_t sent() const { return sent_; }
  std::uint32_t total() const { return total_; }
  // Called after a request has changed the byte count. It may stay empty, as it does for the info
  // command.
  std::function<void()> onProgress;

  void OnRequest(std::uint32_t timeMs, const Report& request) override {
    if (trace_) trace_->OnRequest(timeMs, request);
    if (!programming_) return;
    const auto payload = Payload(request);
    switch (GetLe32(payload, kOffCommand)) {
      // The first packet of a write carries the total size in its data, four bytes in, and less
      // image data than the later ones; the count therefore starts afresh here from
      // kFirstChunkSize. An image smaller than that counts with its real size.
      case kCmdWriteAprom:
        total_ = GetLe32(payload, kOffData + 4);
        lastChunk_ = std::min<std::uint32_t>(total_, kFirstChunkSize);
        sent_ = lastChunk_;
        break;
      case kCmdContinue:
        // The last packet is counted by what is left of the image and not by its full capacity, so
        // `sent_` never passes `total_`: with 20 bytes left and room for more, 20 are added.
        lastChunk_ = std::min<std::uint32_t>(total_ - sent_, kDataSize);
        sent_ += lastChunk_;
        break;
      case kCmdResend:
        // The chunk just sent was not accepted, so it is taken off again. Clearing `lastChunk_`
        // keeps a second resend in a row from subtracting the same chunk twice.
        sent_ -= lastChunk_;
        lastChunk_ = 0;
        break;
      default:
        // Other commands carry no image data, so they neither change the count nor trigger a
        // progress update.
        return;
    }
    if (onProgress) onProgress();
  }

  void OnReply(std::uint32_t timeMs, const Report& reply, std::size_t bytes) override {
    if (trace_) trace_->OnReply(timeMs, reply, bytes);
  }

  // A look of the judgement, so that a replay of the trace sees the same bus.
  void OnBus(std::uint32_t timeMs, bool loader, bool pad) {
    if (trace_) trace_->OnBus(timeMs, loader, pad);
  }

 private:
  TraceWriter* trace_;
  bool programming_ = false;
  std::uint32_t total_ = 0;
  std::uint32_t sent_ = 0;
  std::uint32_t lastChunk_ = 0;
};

// How a command ends: a JSON object or one human line on stdout.
int Finish(Console& console, bool json, Json result, int exitCode, const std::string& message) {
  // `result` is taken by value, so the lookups below, which would add a missing key to it, do not
  // touch the caller's object. A result without an outcome of its own is reported as "error".
  if (json) {
    // The verdict first, the details after it.
    Json head;
    head["command"] = result["command"];
    head["result"] = result.contains("result") ? result["result"] : Json("error");
    head["exitCode"] = exitCode;
    head["message"] = message;
    if (result.contains("reason")) head["reason"] = result["reason"];
    // Keys already placed in `head` are skipped, so nothing appears twice. The ordered JSON type
    // keeps the rest in the order in which the command added them.
    for (auto& [key, value] : result.items())
      if (!head.contains(key)) head[key] = value;
    console.out << head.dump(2) << '\n' << std::flush;
  } else {
    console.out << message << '\n' << std::flush;
  }
  return exitCode;
}

Json LoaderJson(const IspSession& session) {
  Json loader;
  loader["version"] = session.loaderVersion;
  loader["deviceId"] = session.deviceId;
  loader["config0"] = session.config0;
  loader["config1"] = session.config1;
  return loader;
}

// What a failed connect sequence got to read before it stopped (positions as in ConnectLoader).
Json PartialLoaderJson(const UpdateEngine& engine) {
  const int position = engine.position();
  const bool accepted = ReplyAccepted(engine.link());
  const IspSession& session = engine.session();
  Json loader = Json::object();
  // The position is the step that was under way, so a value counts as read once that step is
  // passed or its own reply was accepted. A stop at 5 with an accepted reply gives the version and
  // the device ID, but no config words. A version that was refused is still reported.
  if (position >= 5 || (position == 4 && accepted)) loader["version"] = session.loaderVersion;
  if (position >= 6 || (position == 5 && accepted)) loader["deviceId"] = session.deviceId;
  if (position >= 7) {
    loader["config0"] = session.config0;
    loader["config1"] = session.config1;
  }
  return loader;
}

// Opens the trace file when one was asked for; false (with the reason in `error`) when it cannot
// be written.
bool OpenTrace(const std::string& path, DeviceServices& os, std::unique_ptr<TraceWriter>& trace,
               std::string& error) {
  // Without a path `trace` stays null and the call still succeeds; callers have to test the
  // pointer before using it.
  if (path.empty()) return true;
  trace = std::make_unique<TraceWriter>(path, os.TickCount());
  if (trace->ok()) return true;
  error = "cannot write the trace file " + path;
  return false;
}

// Looks for the loader and keeps it open in the engine's handle; with `wait`, until it comes.
bool FindLoader(UpdateEngine& engine, DeviceWaiter& waiter, bool wait,
                const std::function<void(std::string_view)>& note) {
  bool told = false;
  for (;;) {
    // Each round searches again and puts the outcome in the engine's handle, so on success the
    // connect sequence finds the loader already open there.
    engine.deviceHandle().Assign(engine.FindHidDevice(LoaderVid, LoaderPid));
    if (engine.deviceHandle().IsOpen()) return true;
    if (!wait) return false;
    // The waiter can return for changes that have nothing to do with the loader, or just to have
    // the bus looked at again, so the hint is given on the first round only.
    if (!told) {
      note(
          "Waiting for the loader: plug the pad in while holding L3 pressed and the D-pad to the "
          "right.");
      told = true;
    }
    // No time limit is passed. False means that the waiter cannot go on, for example when a
    // simulated pad has nothing more scheduled, and the callers then report it as no loader found.
    if (!waiter.WaitForChange(std::nullopt)) return false;
  }
}

// Written without a full stop because the callers put it into a sentence of their own. The USB
// identity is spelled out here, while the search uses LoaderVid and LoaderPid, so the two have to
// be kept in step.
const std::string kNoLoaderReason =
    "no ISP loader found (USB 0416:a316); plug the pad in while holding L3 pressed and the D-pad "
    "to the right";

// One update from start to finish. The object keeps references to its services, options and
// edition, which must outlive it, and gathers the report in `result_`, so each run needs a fresh
// object.
class UpdateRun {
 public:
  // With JSON asked for, progress and notes go to stderr, which leaves stdout with nothing but the
  // final object.
  UpdateRun(DeviceServices& os, DeviceWaiter& waiter, Console& console,
            const UpdateOptions& options, const EditionProfile& edition)
      : os_(os),
        waiter_(waiter),
        console_(console),
        options_(options),
        edition_(edition),
        display_(options.json ? console.err : console.out,
                 options.json ? console.errIsTerminal : console.outIsTerminal) {}

  int Run() {
    result_["command"] = "update";
    result_["edition"] = std::string(edition_.name);
    if (!options_.simulation.empty()) result_["simulation"] = options_.simulation;

    // Declared before the observer and the engine so that it is destroyed after both; the observer
    // holds a bare pointer to it.
    std::unique_ptr<TraceWriter> trace;
    std::string error;
    if (!OpenTrace(options_.tracePath, os_, trace, error)) return Fail(kExitError, "error", error);

    UpdateEngine engine(os_, edition_, GamepadIdentity());
    RunObserver observer(trace.get());
    engine.link().SetObserver(&observer);
    observer.onProgress = [&] { ShowProgress(engine, observer); };
    // Position changes drive the display during the connect sequence, and the observer's callback
    // drives it while the image goes out; both end in ShowProgress.
    engine.SetHooks({[&](int) { ShowProgress(engine, observer); }, {}});
    const int code = Update(engine, observer);
    // The observer is destroyed before the engine, being declared after it, so the link must let
    // go of it first.
    engine.link().SetObserver(nullptr);
    if (trace)
      result_["trace"] = {{"path", options_.tracePath},
                          {"requests", trace->requests()},
                          {"replies", trace->replies()}};
    return Conclude(code);
  }

 private:
  // Carries out the steps and returns the exit code. Every way out goes through Set, which leaves
  // the outcome and reason for Conclude, and calls `elapsed` first so that the report includes the
  // duration.
  int Update(UpdateEngine& engine, RunObserver& observer) {
    const std::uint32_t startTick = os_.TickCount();
    const auto elapsed = [&] { result_["elapsedMs"] = os_.TickCount() - startTick; };
    const auto note = [&](std::string_view text) { display_.Note(text); };

    if (!FindLoader(engine, waiter_, options_.wait, note)) {
      engine.EndSession();
      elapsed();
      return Set(kExitNoLoader, "no-loader", kNoLoaderReason);
    }
    note("Loader found; connecting.");

    engine.SetPosition(1);
    if (!engine.ConnectForUpdate()) {
      // The reason is drawn from the position and the last exchange on the link, so it is put
      // together before the session is ended.
      const std::string reason = DescribeConnectFailure(engine);
      engine.EndSession();
      if (Json loader = PartialLoaderJson(engine); !loader.empty()) result_["loader"] = loader;
      elapsed();
      return Set(kExitConnectFailed, "connect-failed", reason);
    }
    result_["loader"] = LoaderJson(engine.session());
    result_["image"] = {{"start", engine.image().startAddress()},
                        {"size", engine.image().size()},
                        {"sum16", Sum16(engine.image().bytes())}};
    display_.Note("Loader version " + std::to_string(engine.session().loaderVersion) +
                  ", device ID " + Hex32(engine.session().deviceId) + "; writing " +
                  std::to_string(engine.image().size()) + " bytes of the " +
                  std::string(edition_.name) + " edition.");

    // Counting is limited to the programming call, so the byte count and the progress derived from
    // it reflect the image transfer alone.
    observer.SetProgramming(true);
    const bool verdict = engine.ProgramForUpdate();
    observer.SetProgramming(false);
    std::string programReason;
    if (!verdict) {
      // Two failures are told apart. If the loader reported a checksum that differs from the
      // edition's, both values are named; otherwise the transfer broke off, and the byte count and
      // link error say where and why.
      const std::optional<std::uint16_t> reported = engine.reportedChecksum();
      if (reported && *reported != edition_.expectedChecksum) {
        programReason = "checksum " + Hex16(*reported) + " reported, expected " +
                        Hex16(edition_.expectedChecksum);
      } else {
        programReason = "programming stopped after " + std::to_string(observer.sent()) + " of " +
                        std::to_string(engine.image().size()) +
                        " bytes: " + LinkProblem(engine.link());
      }
    }
    engine.EndSession();
    engine.SetPosition(engine.position() + 1);

    Json checksum;
    // Null in the report means that the loader never got as far as reporting a checksum.
    checksum["reported"] = engine.reportedChecksum() ? Json(*engine.reportedChecksum()) : Json();
    checksum["expected"] = edition_.expectedChecksum;
    result_["checksum"] = checksum;
    result_["bytesSent"] = observer.sent();
    result_["verdict"] = verdict;
    if (!verdict) {
      elapsed();
      return Set(kExitProgramFailed, "programming-failed", programReason);
    }

    // The judgement: the loader must leave the bus and the pad come back under its own
    // identity. Decided as soon as both hold; at the deadline, whatever holds then.
    note("Programmed and verified; waiting for the pad to come back (at most " +
         Seconds(options_.settleMs) + ").");
    // The settle time is measured from the end of the session and not from the start of the run,
    // so a slow transfer does not use it up.
    const std::uint32_t endTick = os_.TickCount();
    bool loaderGone = false;
    bool padBack = false;
    for (;;) {
      // The bus is looked at before the deadline is checked, so a settle time of 0 still gets one
      // look and the last look happens at or after the deadline.
      loaderGone = !engine.LoaderPresent();
      padBack = engine.GamepadPresent();
      if (options_.traceBus) observer.OnBus(os_.TickCount(), !loaderGone, padBack);
      if (loaderGone && padBack) break;
      const Milliseconds waited = os_.TickCount() - endTick;
      if (waited >= options_.settleMs) break;
      // The wait covers only what is left: after 3000 of 5000 ms it is at most 2000. The check
      // above guarantees that the difference is above zero. The return value is not needed, since
      // a change and a time-out both lead to another look.
      waiter_.WaitForChange(options_.settleMs - waited);
    }
    result_["loaderGone"] = loaderGone;
    result_["padBack"] = padBack;
    result_["settleMs"] = os_.TickCount() - endTick;
    elapsed();
    // The loader is judged first, so if it stayed and the pad is missing as well, the message is
    // about the loader. Both cases share one exit code; `loaderGone` and `padBack` in the report
    // tell them apart.
    if (!loaderGone) {
      return Set(kExitPadNotBack, "pad-not-back",
                 "programmed and verified, but the loader is still on the bus after " +
                     Seconds(options_.settleMs));
    }
    if (!padBack) {
      const UsbIdentity pad = GamepadIdentity();
      return Set(kExitPadNotBack, "pad-not-back",
                 "programmed and verified, but the pad (USB " + UsbId(pad.vendorId, pad.productId) +
                     ") did not come back within " + Seconds(options_.settleMs));
    }
    // The transfer itself stops at 99 percent, so 100 is shown only once the pad is back.
    display_.Update(100);
    return Set(kExitSuccess, "success", {});
  }

  // Until the write command has announced a total, the engine's position gives the percentage;
  // from then on the bytes sent do. With 10000 of 20000 bytes out this is 3 + 96 * 10000 / 20000 =
  // 51.
  void ShowProgress(const UpdateEngine& engine, const RunObserver& observer) {
    int percent = engine.position() * 100 / kProgressMaximum;
    if (observer.total() > 0) {
      // The product is formed in 64 bits because 96 times the byte count would overflow 32 bits
      // from about 44.7 million bytes on.
      percent = kProgrammingStartPercent + static_cast<int>(std::uint64_t{kProgrammingPercent} *
                                                            observer.sent() / observer.total());
    }
    // The display never moves backwards, neither when a resend lowers the byte count nor when the
    // calculation changes from positions to bytes.
    display_.Update(std::max(percent, display_.percent()));
  }

  // Records an outcome without printing it and passes the code through, so that a step can end
  // with a single return. An empty reason, as on success, adds no "reason" key.
  int Set(int code, const char* outcome, const std::string& reason) {
    result_["result"] = outcome;
    if (!reason.empty()) result_["reason"] = reason;
    code_ = code;
    reason_ = reason;
    return code;
  }

  // For errors before Update has begun: records and prints in one go, so the caller must not call
  // Conclude again.
  int Fail(int code, const char* outcome, const std::string& reason) {
    return Conclude(Set(code, outcome, reason));
  }

  int Conclude(int code) {
    // The progress display is ended first because, without JSON, it shares stdout with the closing
    // message.
    display_.Finish();
    const std::string message =
        code == kExitSuccess ? "Update successful." : "Update failed: " + reason_ + ".";
    return Finish(console_, options_.json, result_, code, message);
  }

  DeviceServices& os_;
  DeviceWaiter& waiter_;
  Console& console_;
  const UpdateOptions& options_;
  const EditionProfile& edition_;
  ProgressDisplay display_;
  Json result_;
  int code_ = kExitError;
  std::string reason_;
};

// Used before a trace or an engine exists, so a wrong edition name ends the command without
// touching the device.
int UnknownEdition(Console& console, bool json, const char* command, const std::string& name) {
  Json result;
  result["command"] = command;
  result["result"] = "error";
  const std::string reason = "unknown edition \"" + name + "\"";
  result["reason"] = reason;
  return Finish(console, json, result, kExitUsage, "padwright-cli: " + reason);
}

}  // namespace

// Names have to match exactly, upper and lower case included. The profile is not the caller's to
// free, and null has to be checked for.
const EditionProfile* FindEdition(std::string_view name) {
  if (name == SecondEdition().name) return &SecondEdition();
  if (name == ThirdEdition().name) return &ThirdEdition();
  return nullptr;
}

int RunUpdate(DeviceServices& os, DeviceWaiter& waiter, Console& console,
              const UpdateOptions& options) {
  const EditionProfile* edition = FindEdition(options.edition);
  if (edition == nullptr) return UnknownEdition(console, options.json, "update", options.edition);
  UpdateRun run(os, waiter, console, options, *edition);
  return run.Run();
}

// Goes through the same search and connect sequence as an update, but writes no image and shows no
// progress. Its failures use the same exit codes and reasons as those of the update.
int RunInfo(DeviceServices& os, DeviceWaiter& waiter, Console& console,
            const InfoOptions& options) {
  const EditionProfile* edition = FindEdition(options.edition);
  if (edition == nullptr) return UnknownEdition(console, options.json, "info", options.edition);

  Json result;
  result["command"] = "info";
  if (!options.simulation.empty()) result["simulation"] = options.simulation;
  // Completes the shared `result` with the outcome and prints it. Whatever was added before the
  // failure, such as a partly read loader, stays in the report.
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
  engine.link().SetObserver(&observer);
  const auto note = [&](std::string_view text) {
    // Notes must stay off stdout in JSON mode, where the object has to be the only output.
    std::ostream& stream = options.json ? console.err : console.out;
    stream << text << '\n' << std::flush;
  };
  if (!FindLoader(engine, waiter, options.wait, note)) {
    engine.EndSession();
    return fail(kExitNoLoader, "no-loader", kNoLoaderReason);
  }
  const bool connected = engine.ConnectForUpdate();
  if (!connected) {
    const std::string reason = DescribeConnectFailure(engine);
    engine.EndSession();
    engine.link().SetObserver(nullptr);
    if (Json loader = PartialLoaderJson(engine); !loader.empty()) result["loader"] = loader;
    return fail(kExitConnectFailed, "connect-failed", reason);
  }
  // Closed without RunAprom: the loader stays in ISP mode for an update to follow.
  const IspSession session = engine.session();
  // Clearing the flag has to come before EndSession, as it is what keeps the firmware from being
  // started. `session` is a copy made beforehand, so the report below does not depend on what
  // closing does to the engine's own state.
  engine.session().connected = false;
  engine.EndSession();
  engine.link().SetObserver(nullptr);

  result["result"] = "success";
  result["loader"] = LoaderJson(session);
  result["loader"]["apromSize"] = session.apromSize;
  if (trace) {
    result["trace"] = {{"path", options.tracePath},
                       {"requests", trace->requests()},
                       {"replies", trace->replies()}};
  }
  if (!options.json) {
    // The conversion to unsigned makes the version print as a number even if its type is a
    // character type; 38 would otherwise come out as "&".
    console.out << "Loader version  " << unsigned{session.loaderVersion} << '\n'
                << "Device ID       " << Hex32(session.deviceId) << '\n'
                << "Config word 0   " << Hex32(session.config0) << '\n'
                << "Config word 1   " << Hex32(session.config1) << '\n'
                << "APROM size      " << session.apromSize << " bytes\n";
  }
  return Finish(console, options.json, result, kExitSuccess,
                "Session closed without starting the firmware; the loader stays in ISP mode.");
}

// Opens each interface just long enough to read its identity and compares that with the loader's
// and the pad's. Finding no devices at all is still a success.
int RunList(DeviceServices& os, Console& console, const ListOptions& options) {
  const UsbIdentity pad = GamepadIdentity();
  // Made an array from the start so that an empty list is reported as [] and not as null.
  Json devices = Json::array();
  std::string table;
  bool loader = false;
  bool gamepad = false;
  for (const std::string& path : os.ListHidInterfaces()) {
    Json device;
    device["path"] = path;
    std::string line = path;
    std::optional<HidAttributes> attributes;
    if (std::unique_ptr<HidConnection> connection = os.Open(path)) {
      attributes = connection->GetAttributes();
    }
    // An interface that does not open or gives no attributes is still listed, with null for its ID
    // and role. It is skipped for the presence flags, so "absent" means that no identified
    // interface matched.
    if (!attributes) {
      device["id"] = nullptr;
      device["role"] = nullptr;
      table += line + "  ????:????  (cannot be opened)\n";
      devices.push_back(device);
      continue;
    }
    device["vendorId"] = attributes->vendorId;
    device["productId"] = attributes->productId;
    device["id"] = UsbId(attributes->vendorId, attributes->productId);
    line += "  " + UsbId(attributes->vendorId, attributes->productId);
    const bool isLoader = attributes->vendorId == LoaderVid && attributes->productId == LoaderPid;
    const bool isPad =
        attributes->vendorId == pad.vendorId && attributes->productId == pad.productId;
    if (isLoader) {
      device["role"] = "loader";
      line += "  loader";
      loader = true;
    } else if (isPad) {
      device["role"] = "pad";
      line += "  pad";
      gamepad = true;
    } else {
      device["role"] = nullptr;
    }
    table += line + "\n";
    devices.push_back(device);
  }

  Json result;
  result["command"] = "list";
  if (!options.simulation.empty()) result["simulation"] = options.simulation;
  result["result"] = "success";
  result["devices"] = devices;
  result["loaderPresent"] = loader;
  result["padPresent"] = gamepad;
  if (!options.json) console.out << table;
  // One interface gets the singular and any other number, zero included, the plural: "0 HID
  // interfaces; loader absent, pad absent."
  std::string message = std::to_string(devices.size()) + " HID interface" +
                        (devices.size() == 1 ? "" : "s") + "; loader " +
                        (loader ? "present" : "absent") + ", pad " +
                        (gamepad ? "present" : "absent") + ".";
  return Finish(console, options.json, result, kExitSuccess, message);
}

int RunHex(Console& console, const HexOptions& options) {
  Json result;
  result["command"] = "hex";
  result["file"] = options.path;
  const auto fail = [&](const std::string& reason, std::size_t line) {
    result["result"] = "error";
    result["line"] = line > 0 ? Json(line) : Json();
    result["reason"] = reason;
    const std::string where = line > 0 ? ":" + std::to_string(line) : "";
    return Finish(console, options.json, result, kExitError, options.path + where + ": " + reason);
  };

  // Binary mode passes line endings through unchanged and leaves them to SplitLines.
  std::ifstream file(options.path, std::ios::binary);
  if (!file) return fail("cannot be read", 0);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return fail("cannot be read", 0);

  FirmwareImage image;
  const std::vector<std::string> lines = SplitLines(text);
  const HexLoadResult loaded = image.Load(lines);
  if (!loaded) return fail(loaded.reason, loaded.line);

  // The same sum that an update reports for its image, so the two figures can be compared
  // directly.
  const std::uint16_t sum = Sum16(image.bytes());
  result["result"] = "success";
  result["start"] = image.startAddress();
  result["size"] = image.size();
  result["sum16"] = sum;
  result["lines"] = lines.size();
  if (!options.json) {
    console.out << "File           " << options.path << '\n'
                << "Start address  " << Hex32(image.startAddress()) << '\n'
                << "Size           " << image.size() << " bytes (" << Hex32(image.size()) << ")\n"
                << "Sum16          " << Hex16(sum) << '\n'
                << std::flush;
    // The text form returns here without Finish, which would print the summary as an extra line;
    // that message is used for JSON only.
    return kExitSuccess;
  }
  return Finish(console, options.json, result, kExitSuccess,
                std::to_string(image.size()) + " bytes from " + Hex32(image.startAddress()) +
                    ", Sum16 " + Hex16(sum));
}

}  // namespace padwright::cli
