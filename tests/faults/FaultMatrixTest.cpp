// The fault matrix: a whole update of the second edition through the command line's Update run on
// the simulated pad, once for every request index k of the clean run and every kind of fault hit
// at k; and, for the pad that does not come back after RunAprom, once for each of a range of
// return delays around the judgement's deadline.
//
// Every run must end in bounded virtual time with the exit code the protocol's rules give for
// that request and fault, must never report success unless the loader's flash holds the image
// byte for byte, the loader has left and the pad is back, must repair a damaged data reply by
// Resend, must number every request as the replies it took call for, and must leave no connection
// open. Each kind prints its row of the outcome table.
//
// PADWRIGHT_FAULT_STRIDE=n takes every n-th request index only (for the sanitizer build).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/DeviceWaiters.h"
#include "cli/Simulation.h"
#include "firmware/FirmwareImage.h"
#include "isp/IspLink.h"
#include "isp/IspPacket.h"
#include "sim/SimulatedBus.h"
#include "tests/support/RunSequence.h"

namespace padwright::cli {
namespace {

// The fault kinds of the matrix: the simulator's seven, hit at one request; the pad pulled while
// the host waits for the reply to a request the loader got, or while the request itself is still
// on its way; and the pad that stays away after RunAprom.
enum class Kind {
  NoReply,
  LateReply,
  ShortReply,
  WrongEcho,
  StaleReply,
  DuplicateReply,
  Unplug,
  UnplugInRead,
  UnplugInWrite,
  NoReturn,
};

constexpr std::array kAllKinds{Kind::NoReply,   Kind::LateReply,    Kind::ShortReply,
                               Kind::WrongEcho, Kind::StaleReply,   Kind::DuplicateReply,
                               Kind::Unplug,    Kind::UnplugInRead, Kind::UnplugInWrite,
                               Kind::NoReturn};

// How long after the loader got the request an UnplugInRead pulls the pad: well inside the
// shortest read time-out, and well beyond the time a run needs to stop once it hears of it.
constexpr Milliseconds kPullAfterMs = 2000;
// Once the OS has said the pad is gone, the run must end within this.
constexpr Milliseconds kEndAfterPullMs = 1000;

std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::NoReply:
      return "NoReply";
    case Kind::LateReply:
      return "LateReply";
    case Kind::ShortReply:
      return "ShortReply";
    case Kind::WrongEcho:
      return "WrongEcho";
    case Kind::StaleReply:
      return "StaleReply";
    case Kind::DuplicateReply:
      return "DuplicateReply";
    case Kind::Unplug:
      return "Unplug";
    case Kind::UnplugInRead:
      return "UnplugInRead";
    case Kind::UnplugInWrite:
      return "UnplugInWrite";
    case Kind::NoReturn:
      return "NoReturn";
  }
  return "?";
}

void PrintTo(Kind kind, std::ostream* os) {
  *os << KindName(kind);
}

sim::FaultKind SimKind(Kind kind) {
  switch (kind) {
    case Kind::NoReply:
      return sim::FaultKind::NoReply;
    case Kind::LateReply:
      return sim::FaultKind::LateReply;
    case Kind::ShortReply:
      return sim::FaultKind::ShortReply;
    case Kind::WrongEcho:
      return sim::FaultKind::WrongEcho;
    case Kind::StaleReply:
      return sim::FaultKind::StaleReply;
    case Kind::DuplicateReply:
      return sim::FaultKind::DuplicateReply;
    case Kind::UnplugInRead:  // the loader takes the request and never answers, then goes
      return sim::FaultKind::NoReply;
    case Kind::Unplug:
    case Kind::UnplugInWrite:
    case Kind::NoReturn:
      break;
  }
  return sim::FaultKind::Unplug;
}

std::uint32_t Stride() {
  const char* text = std::getenv("PADWRIGHT_FAULT_STRIDE");
  if (text == nullptr) return 1;
  const long value = std::strtol(text, nullptr, 10);
  return value >= 1 ? static_cast<std::uint32_t>(value) : 1;
}

// Longest a single-fault run may take on the virtual clock: the longest read time-out, a clean
// run of a few seconds, the 30 s deadline for the pad and the slack of the retried first
// synchronisation.
constexpr Milliseconds kRunBoundMs = 40000;

// The device services the command sees: the simulated pad, watched for connections that stay
// open. Every call samples how many connections the pad has open.
class WatchedPad final : public DeviceServices {
 public:
  explicit WatchedPad(sim::SimulatedBus& pad) : pad_(pad) {}

  std::vector<std::string> ListHidInterfaces() override {
    Sample();
    return pad_.ListHidInterfaces();
  }
  std::vector<HidInterface> DescribeHidInterfaces() override {
    Sample();
    return pad_.DescribeHidInterfaces();
  }
  std::unique_ptr<HidConnection> Open(const std::string& path) override {
    std::unique_ptr<HidConnection> connection = pad_.Open(path);
    Sample();
    return connection;
  }
  OpenResult OpenInterface(const std::string& path) override {
    OpenResult opened = pad_.OpenInterface(path);
    Sample();
    return opened;
  }
  std::uint32_t TickCount() override { return pad_.TickCount(); }
  void Sleep(Milliseconds ms) override {
    Sample();
    pad_.Sleep(ms);
  }
  std::unique_ptr<DeviceNotifications> RegisterForNotifications() override {
    return pad_.RegisterForNotifications();
  }

  std::size_t mostOpen() const { return mostOpen_; }

 private:
  void Sample() { mostOpen_ = std::max(mostOpen_, pad_.openConnections()); }

  sim::SimulatedBus& pad_;
  std::size_t mostOpen_ = 0;
};

// The waiter of the judgement: by then the session has ended and closed the loader's handle, so
// every connection still open would be a leak.
class WatchedWaiter final : public DeviceWaiter {
 public:
  WatchedWaiter(DeviceWaiter& inner, sim::SimulatedBus& pad) : inner_(inner), pad_(pad) {}

  bool WaitForChange(std::optional<Milliseconds> timeout) override {
    ++calls_;
    mostOpenWhileJudging_ = std::max(mostOpenWhileJudging_, pad_.openConnections());
    return inner_.WaitForChange(timeout);
  }

  std::size_t calls() const { return calls_; }
  std::size_t mostOpenWhileJudging() const { return mostOpenWhileJudging_; }

 private:
  DeviceWaiter& inner_;
  sim::SimulatedBus& pad_;
  std::size_t calls_ = 0;
  std::size_t mostOpenWhileJudging_ = 0;
};

// What one run did.
struct RunRecord {
  int code = -1;
  nlohmann::json result;
  std::uint64_t elapsedMs = 0;
  std::uint64_t endUs = 0;  // the virtual time the run returned
  bool flashHoldsImage = false;
  bool loaderPresent = false;
  bool padPresent = false;
  bool runRequested = false;
  std::size_t openAfter = 0;
  std::size_t mostOpen = 0;
  std::size_t mostOpenWhileJudging = 0;
  std::vector<std::uint32_t> commands;  // the requests the loaders received, in order
  std::vector<std::optional<sim::FaultKind>> faults;
  std::vector<std::uint64_t> requestUs;            // when the loader received each of them
  std::vector<sim::NumberingViolation> numbering;  // requests that broke the packet numbering
};

class FaultMatrix : public ::testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    image_ = std::make_unique<FirmwareImage>();
    ASSERT_TRUE(image_->Load(SplitLines(SecondEdition().hexText)).ok);
    clean_ = std::make_unique<RunRecord>(RunOnce([](sim::SimulatedBus&) {}));
  }
  static void TearDownTestSuite() {
    clean_.reset();
    image_.reset();
  }

  // One Update run of the second edition on a fresh simulated pad (the `success` scenario,
  // with a keyboard and a mouse on the bus), after `setUp` has placed its fault.
  template <typename SetUp>
  static RunRecord RunOnce(SetUp setUp) {
    Simulation simulation(sim::ClockMode::Virtual, "success", SecondEdition(), GamepadIdentity(),
                          false);
    sim::SimulatedBus& pad = simulation.pad();
    setUp(pad);
    WatchedPad os(pad);
    WatchedWaiter waiter(simulation.waiter(), pad);
    std::ostringstream out;
    std::ostringstream err;
    Console console{out, err, false, false};
    UpdateOptions options;
    options.json = true;
    options.simulation = "success";

    RunRecord run;
    const std::uint64_t startUs = pad.NowUs();
    run.code = RunUpdate(os, waiter, console, options);
    run.endUs = pad.NowUs();
    run.elapsedMs = (run.endUs - startUs) / 1000;
    run.result = nlohmann::json::parse(out.str(), nullptr, false);
    run.openAfter = pad.openConnections();
    run.mostOpen = os.mostOpen();
    run.mostOpenWhileJudging = waiter.mostOpenWhileJudging();
    for (const sim::DeviceInfo& device : pad.PresentDevices()) {
      if (device.kind == sim::DeviceKind::Loader) run.loaderPresent = true;
      if (device.kind == sim::DeviceKind::Gamepad) run.padPresent = true;
    }
    if (const sim::EmulatedLoader* loader = pad.loader()) {
      run.runRequested = loader->runRequested();
      const auto flash = loader->aprom();
      const auto bytes = image_->bytes();
      run.flashHoldsImage =
          image_->startAddress() + bytes.size() <= flash.size() &&
          std::equal(bytes.begin(), bytes.end(), flash.begin() + image_->startAddress());
    }
    run.numbering = pad.TakeNumberingViolations();
    for (const sim::TraceEntry& e : pad.trace()) {
      if (e.direction != sim::TraceDirection::Request) continue;
      run.commands.push_back(GetLe32(Payload(e.bytes), kOffCommand));
      run.faults.push_back(e.fault);
      run.requestUs.push_back(e.timeUs);
    }
    return run;
  }

  // Where the clean run's requests are (tests/support/RunSequence.h): the connect sequence, the
  // programming run's SyncPacketNumber and WriteAprom, the Continue packets; RunAprom.
  static inline const std::uint32_t kProgrammingSync =
      static_cast<std::uint32_t>(testsupport::ConnectRequests().size());
  static inline const std::uint32_t kWriteAprom = kProgrammingSync + 1;
  static std::uint32_t RunAprom() {
    return static_cast<std::uint32_t>(clean_->commands.size() - 1);
  }

  // The exit code the rules give for `kind` hitting request k of the clean sequence.
  static int Expected(Kind kind, std::uint32_t k) {
    const bool harmless = kind == Kind::StaleReply || kind == Kind::DuplicateReply;
    const bool damaged = kind == Kind::ShortReply || kind == Kind::WrongEcho;
    const bool gone = kind == Kind::Unplug || kind == Kind::UnplugInWrite;
    if (k == RunAprom()) {
      // RunAprom is sent without a read, so only a loader gone before it acts matters: the pad
      // then never starts its firmware, and the judgement finds it missing.
      return gone ? kExitPadNotBack : kExitSuccess;
    }
    // The first synchronisation is retried once; with the loader gone the retry finds none.
    if (k == 0) return gone || kind == Kind::UnplugInRead ? kExitConnectFailed : kExitSuccess;
    if (harmless) return kExitSuccess;
    if (k < kProgrammingSync) return kExitConnectFailed;
    if (k <= kWriteAprom) return kExitProgramFailed;
    return damaged ? kExitSuccess : kExitProgramFailed;  // a Continue: Resend repairs damage
  }

  static std::unique_ptr<FirmwareImage> image_;
  static std::unique_ptr<RunRecord> clean_;
};

std::unique_ptr<FirmwareImage> FaultMatrix::image_;
std::unique_ptr<RunRecord> FaultMatrix::clean_;

// The outcome of a run as the table counts it.
std::string Outcome(const RunRecord& run) {
  switch (run.code) {
    case kExitSuccess:
      return "success";
    case kExitNoLoader:
      return "no-loader";
    case kExitConnectFailed:
      return "connect-failed";
    case kExitProgramFailed:
      return "programming-failed";
    case kExitPadNotBack:
      return "pad-not-back";
    default:
      return "other(" + std::to_string(run.code) + ")";
  }
}

// What every run must hold, whatever its fault. Returns the failures, empty when it held.
std::vector<std::string> BrokenInvariants(const RunRecord& run) {
  std::vector<std::string> broken;
  if (run.elapsedMs > kRunBoundMs)
    broken.push_back("took " + std::to_string(run.elapsedMs) + " ms of virtual time");
  if (run.openAfter != 0)
    broken.push_back(std::to_string(run.openAfter) + " connection(s) left open");
  // The loader's handle plus the interface discovery is looking at.
  if (run.mostOpen > 2)
    broken.push_back(std::to_string(run.mostOpen) + " connections open at once");
  if (run.mostOpenWhileJudging != 0)
    broken.push_back("a connection open while judging, after the session had ended");
  if (!run.result.is_object()) {
    broken.push_back("no JSON result");
    return broken;
  }
  if (run.result.value("exitCode", -1) != run.code) broken.push_back("JSON exitCode differs");
  if (run.code == kExitSuccess) {
    if (!run.flashHoldsImage) broken.push_back("success, but the flash differs from the image");
    if (run.loaderPresent) broken.push_back("success, but the loader is still on the bus");
    if (!run.padPresent) broken.push_back("success, but the pad is not back");
    if (!run.runRequested) broken.push_back("success, but the loader never got RunAprom");
  }
  if (run.code == kExitPadNotBack) {
    // "Programmed and verified" must be true of the flash, and the judgement must be right.
    if (!run.flashHoldsImage) broken.push_back("verified, but the flash differs from the image");
    if (!run.loaderPresent && run.padPresent)
      broken.push_back("judged not back, but the loader is gone and the pad is there");
  }
  for (const sim::NumberingViolation& v : run.numbering) {
    broken.push_back("request " + std::to_string(v.request) + " broke the packet numbering: it " +
                     v.what);
  }
  if (run.result.value("verdict", false) && !run.flashHoldsImage)
    broken.push_back("own verdict true, but the flash differs from the image");
  return broken;
}

std::string Describe(const RunRecord& run) {
  std::ostringstream text;
  text << "exit " << run.code << " (" << run.result.value("reason", std::string("-")) << "), "
       << run.commands.size() << " requests, " << run.elapsedMs << " ms";
  return text.str();
}

void PrintRow(Kind kind, std::size_t runs, const std::map<std::string, std::size_t>& outcomes,
              std::size_t repaired) {
  std::ostringstream row;
  row << "| " << std::left << std::setw(14) << KindName(kind) << " | " << std::right << std::setw(5)
      << runs;
  for (const char* outcome : {"success", "connect-failed", "programming-failed", "pad-not-back"}) {
    const auto it = outcomes.find(outcome);
    row << " | " << std::setw(outcome == std::string("success") ? 7 : std::string(outcome).size())
        << (it == outcomes.end() ? 0 : it->second);
  }
  std::size_t other = 0;
  for (const auto& [name, count] : outcomes)
    if (name.rfind("other", 0) == 0 || name == "no-loader") other += count;
  row << " | " << std::setw(5) << other << " | " << std::setw(8) << repaired << " |";
  std::cout << "| kind           |  runs | success | connect-failed | programming-failed | "
               "pad-not-back | other | repaired |\n"
            << row.str() << '\n'
            << std::flush;
}

TEST_P(FaultMatrix, EveryRequestIndex) {
  const Kind kind = GetParam();
  ASSERT_EQ(clean_->code, kExitSuccess) << Describe(*clean_);
  ASSERT_TRUE(BrokenInvariants(*clean_).empty());

  // The clean sequence the indices refer to.
  const std::vector<std::uint32_t>& commands = clean_->commands;
  ASSERT_GT(commands.size(), 1200u);
  const std::size_t chunks = commands.size() - testsupport::RunRequests(0).size();
  ASSERT_EQ(commands, testsupport::RunRequests(chunks));

  std::map<std::string, std::size_t> outcomes;
  std::size_t runs = 0;
  std::size_t repaired = 0;

  if (kind == Kind::NoReturn) {
    // The pad comes back this long after RunAprom reached the loader, or never; the judgement
    // waits 5 s after the run for it.
    std::vector<std::optional<Milliseconds>> delays;
    for (Milliseconds d = 0; d <= 8000; d += 250) delays.emplace_back(d);
    // Either side of the deadline.
    delays.emplace_back(kDefaultSettleMs - 1000);
    delays.emplace_back(kDefaultSettleMs + 1000);
    delays.emplace_back(std::nullopt);
    for (const std::optional<Milliseconds>& delay : delays) {
      const RunRecord run =
          RunOnce([&](sim::SimulatedBus& pad) { pad.SetPadReturn(GamepadIdentity(), delay); });
      ++runs;
      ++outcomes[Outcome(run)];
      const std::string where = "pad return " +
                                (delay ? std::to_string(*delay) + " ms" : std::string("never")) +
                                ": " + Describe(run);
      for (const std::string& broken : BrokenInvariants(run))
        ADD_FAILURE() << where << ": " << broken;
      // A return just at the deadline may fall either way; everywhere else the rule decides.
      if (delay && *delay > kDefaultSettleMs - 250 && *delay < kDefaultSettleMs + 250) continue;
      const bool inTime = delay && *delay < kDefaultSettleMs;
      EXPECT_EQ(run.code, inTime ? kExitSuccess : kExitPadNotBack) << where;
      EXPECT_TRUE(run.flashHoldsImage) << where;
    }
    PrintRow(kind, runs, outcomes, repaired);
    return;
  }

  const std::uint32_t stride = Stride();
  const auto total = static_cast<std::uint32_t>(commands.size());
  for (std::uint32_t k = 0; k < total; k += (k < kWriteAprom + 2 || k + 2 >= total) ? 1 : stride) {
    // Up to request k the run goes as the clean one did, on the same virtual times: the pad is
    // pulled at a time taken from it. The request reaches the loader in the frame the clean run
    // shows, so pulling it then ends the write that carries it; pulling it later ends the read.
    const std::uint64_t receivedUs = clean_->requestUs[k];
    const auto frameMs = static_cast<Milliseconds>(receivedUs / 1000);
    std::optional<Milliseconds> pullMs;
    if (kind == Kind::UnplugInWrite) pullMs = frameMs;
    if (kind == Kind::UnplugInRead) pullMs = frameMs + kPullAfterMs;
    const RunRecord run = RunOnce([&](sim::SimulatedBus& pad) {
      if (kind == Kind::Unplug || kind == Kind::UnplugInWrite) {
        if (kind == Kind::Unplug) pad.AddFault(sim::FaultKind::Unplug, k);
      } else {
        pad.AddFault(SimKind(kind), k);
      }
      if (pullMs) {
        pad.At(*pullMs, [&pad] {
          if (const std::optional<sim::DeviceKey> loader = pad.LoaderKey()) pad.Unplug(*loader);
        });
      }
    });
    ++runs;
    ++outcomes[Outcome(run)];
    const std::string where =
        KindName(kind) + " at request " + std::to_string(k) + ": " + Describe(run);
    for (const std::string& broken : BrokenInvariants(run))
      ADD_FAILURE() << where << ": " << broken;
    EXPECT_EQ(run.code, Expected(kind, k)) << where;

    if (kind == Kind::UnplugInWrite) {
      // The request never reached the loader: the run stopped right there.
      EXPECT_EQ(run.commands.size(), k) << where;
    } else {
      // The fault hit the request it was placed on.
      ASSERT_GT(run.faults.size(), k) << where;
      EXPECT_TRUE(run.faults[k].has_value()) << where;
    }
    if (pullMs && k != RunAprom()) {
      // The OS said the pad was gone: the run stops at once, not after the read's time-out.
      const std::uint64_t pullUs = std::uint64_t{*pullMs} * 1000;
      EXPECT_LE(run.endUs, pullUs + std::uint64_t{kEndAfterPullMs} * 1000)
          << where << ": ended " << (run.endUs - pullUs) / 1000 << " ms after the pull";
    }
    if (kind == Kind::NoReply && k != RunAprom()) {
      // A reply that does not come, on a pad still there, gets the whole time-out of its read.
      const Milliseconds timeout = k < kProgrammingSync ? kReadTimeoutMs : kLongReadTimeoutMs;
      const std::uint64_t nextUs = run.requestUs.size() > k + 1 ? run.requestUs[k + 1] : run.endUs;
      EXPECT_GE(nextUs - run.requestUs[k], std::uint64_t{timeout} * 1000) << where;
    }

    const auto resends =
        static_cast<std::size_t>(std::count(run.commands.begin(), run.commands.end(), kCmdResend));
    const bool dataReply = k > kWriteAprom && k < RunAprom();
    if ((kind == Kind::ShortReply || kind == Kind::WrongEcho) && dataReply) {
      // Repaired: Resend right after the damaged Continue, then the same chunk again, and the
      // flash is the image.
      ASSERT_GT(run.commands.size(), k + 2) << where;
      EXPECT_EQ(run.commands[k + 1], kCmdResend) << where;
      EXPECT_EQ(run.commands[k + 2], kCmdContinue) << where;
      EXPECT_EQ(resends, 1u) << where;
      EXPECT_TRUE(run.flashHoldsImage) << where;
      EXPECT_EQ(run.commands.size(), commands.size() + 2) << where;
      if (run.code == kExitSuccess && run.flashHoldsImage && resends == 1) ++repaired;
    } else {
      EXPECT_EQ(resends, 0u) << where << ": Resend only answers damage to a data reply";
    }
  }
  PrintRow(kind, runs, outcomes, repaired);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultMatrix, ::testing::ValuesIn(kAllKinds),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return KindName(param.param);
                         });

}  // namespace
}  // namespace padwright::cli
