// The update command: find the loader, connect, program, end the session, judge the result.
#include <algorithm>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "cli/Reporting.h"
#include "cli/RunObserver.h"
#include "isp/IspPacket.h"

namespace padwright::cli {

namespace {

// Progress shares: the connect sequence shows at the start, the image fills the next 96
// percent by the bytes written, the judgement the last one.
constexpr int kProgrammingStartPercent = 3;
constexpr int kProgrammingPercent = 96;

class UpdateRun {
 public:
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
    if (options_.firmware != nullptr) {
      result_["firmware"] = FirmwareJson(*options_.firmware);
    } else {
      result_["edition"] = std::string(edition_.name);
    }
    if (!options_.simulation.empty()) result_["simulation"] = options_.simulation;

    std::unique_ptr<TraceWriter> trace;
    std::string error;
    if (!OpenTrace(options_.tracePath, os_, trace, error)) return Fail(kExitError, "error", error);

    UpdateEngine engine(os_, edition_, GamepadIdentity());
    RunObserver observer(trace.get());
    engine.SetLinkObserver(&observer);
    observer.onProgress = [&] { ShowProgress(observer); };
    engine.SetHooks({[&](int) { ShowProgress(observer); }, {}});
    const int code = Update(engine, observer);
    engine.SetLinkObserver(nullptr);
    if (trace) result_["trace"] = TraceJson(options_.tracePath, *trace);
    return Conclude(code);
  }

 private:
  int Update(UpdateEngine& engine, RunObserver& observer) {
    startTick_ = os_.TickCount();
    const auto note = [&](std::string_view text) { display_.Note(text); };

    if (!FindLoader(engine, waiter_, options_.wait, note)) {
      engine.EndSession();
      Elapsed();
      return Set(kExitNoLoader, "no-loader", std::string(kNoLoaderReason));
    }
    note("Loader found; connecting.");

    engine.SetPosition(1);
    if (!engine.ConnectForUpdate()) {
      const UpdateFailure& failure = engine.lastFailure();
      engine.EndSession();
      if (Json loader = PartialLoaderJson(engine); !loader.empty()) result_["loader"] = loader;
      result_["failure"] = FailureJson(failure);
      Elapsed();
      return Set(kExitConnectFailed, "connect-failed", DescribeFailure(failure));
    }
    const IspSession& session = engine.session();
    const FirmwareImage& image = engine.image();
    result_["loader"] = LoaderJson(session);
    result_["image"] = {
        {"start", image.startAddress()}, {"size", image.size()}, {"sum16", Sum16(image.bytes())}};
    display_.Note("Loader version " + std::to_string(session.loaderVersion) + ", device ID " +
                  Hex32(session.deviceId) + "; writing " + std::to_string(image.size()) +
                  " bytes of " + ImageName() + ".");

    observer.SetProgramming(true);
    const bool verdict = engine.ProgramForUpdate();
    observer.SetProgramming(false);
    const UpdateFailure failure = engine.lastFailure();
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
      return Set(kExitProgramFailed, "programming-failed", DescribeFailure(failure));
    }
    return Judge(engine, observer);
  }

  // The judgement: the loader must leave the bus and the pad come back under its own identity.
  // Decided as soon as both hold; at the deadline, whatever holds then.
  int Judge(UpdateEngine& engine, RunObserver& observer) {
    display_.Note("Programmed and verified; waiting for the pad to come back (at most " +
                  Seconds(options_.settleMs) + ").");
    const std::uint32_t endTick = os_.TickCount();
    bool loaderGone = false;
    bool padBack = false;
    for (;;) {
      loaderGone = !engine.LoaderPresent();
      padBack = engine.GamepadPresent();
      if (options_.traceBus) observer.OnBus(os_.TickCount(), !loaderGone, padBack);
      if (loaderGone && padBack) break;
      const Milliseconds waited = os_.TickCount() - endTick;
      if (waited >= options_.settleMs) break;
      waiter_.WaitForChange(options_.settleMs - waited);
    }
    result_["loaderGone"] = loaderGone;
    result_["padBack"] = padBack;
    result_["settleMs"] = os_.TickCount() - endTick;
    Elapsed();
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
    display_.Update(100);
    return Set(kExitSuccess, "success", {});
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

  void Elapsed() { result_["elapsedMs"] = os_.TickCount() - startTick_; }

  int Set(int code, const char* outcome, const std::string& reason) {
    result_["result"] = outcome;
    if (!reason.empty()) result_["reason"] = reason;
    reason_ = reason;
    return code;
  }

  int Fail(int code, const char* outcome, const std::string& reason) {
    return Conclude(Set(code, outcome, reason));
  }

  int Conclude(int code) {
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
  std::string reason_;
  std::uint32_t startTick_ = 0;
};

}  // namespace

int RunUpdate(DeviceServices& os, DeviceWaiter& waiter, Console& console,
              const UpdateOptions& options) {
  const EditionProfile* edition = SessionImage(options);
  if (edition == nullptr) return UnknownEdition(console, options.json, "update", options.edition);
  if (options.firmware != nullptr) NoteFirmware(console, *options.firmware);
  UpdateRun run(os, waiter, console, options, *edition);
  return run.Run();
}

}  // namespace padwright::cli
