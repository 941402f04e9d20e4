// padwright-gadget: the pad's side of the USB test bed, run inside the test machine.
//
//   padwright-gadget serve --gadget DIR --udc NAME --hidg NODE --flash FILE --log FILE
//                          [--edition second|third] [--scenario NAME] [--fault KIND@K]...
//                          [--unplug-other K@DIR@UDC]... [--limit SECONDS]
//       plays the loader on the configfs gadget DIR (bound to controller NAME, its HID function
//       at NODE) until it is pulled, or comes back as the pad after RunAprom; then writes the
//       flash (the whole APROM, binary) and the request log. Prints one line: "gadget: <ending>
//       after N requests".
//   padwright-gadget check --edition second|third FLASH
//       exit 0 when the flash holds the edition's image as the loader stores it.
//   padwright-gadget echo --gadget DIR --udc NAME --hidg NODE [--limit SECONDS]
//   padwright-gadget ping --node /dev/hidrawN [--count N]
//       the two sides of a round-trip figure: every report written to the host's node comes
//       back as it was; ping prints the mean and the 99th percentile.
#include <sys/signalfd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "editions/EditionProfile.h"
#include "hid/linux/UniqueFd.h"
#include "sim/Scenarios.h"
#include "tests/vm/gadget/FlashCheck.h"
#include "tests/vm/gadget/GadgetLoader.h"
#include "tests/vm/gadget/RoundTrip.h"

namespace padwright::vmtest {
namespace {

struct Arguments {
  std::multimap<std::string, std::string> options;
  std::vector<std::string> rest;

  std::string One(const std::string& name) const {
    const auto it = options.find(name);
    if (it == options.end()) throw std::invalid_argument("--" + name + " is needed");
    return it->second;
  }
  std::string One(const std::string& name, std::string fallback) const {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> values;
    for (auto [it, end] = options.equal_range(name); it != end; ++it) values.push_back(it->second);
    return values;
  }
};

Arguments Parse(int argc, char** argv) {
  Arguments args;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.rfind("--", 0) != 0) {
      args.rest.push_back(word);
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument(word + " needs a value");
    args.options.emplace(word.substr(2), argv[++i]);
  }
  return args;
}

const EditionProfile& Edition(const std::string& name) {
  if (name == "second") return SecondEdition();
  if (name == "third") return ThirdEdition();
  throw std::invalid_argument("unknown edition \"" + name + "\"");
}

std::uint32_t Number(const std::string& text) {
  std::size_t used = 0;
  const unsigned long value = std::stoul(text, &used, 0);
  if (used != text.size()) throw std::invalid_argument("not a number: \"" + text + "\"");
  return static_cast<std::uint32_t>(value);
}

// "KIND@K" (a fault of sim/SimulatedBus.h by its name, at request K).
sim::Fault ParseFault(const std::string& text) {
  const std::size_t at = text.find('@');
  const std::optional<sim::FaultKind> kind = sim::ParseFaultKind(text.substr(0, at));
  if (!kind || at == std::string::npos) throw std::invalid_argument("bad fault \"" + text + "\"");
  return sim::Fault{*kind, Number(text.substr(at + 1)), 1, sim::kDefaultLateReplyMs};
}

// "K@DIR@UDC".
OtherUnplug ParseOtherUnplug(const std::string& text) {
  const std::size_t first = text.find('@');
  const std::size_t second = text.find('@', first == std::string::npos ? 0 : first + 1);
  if (first == std::string::npos || second == std::string::npos) {
    throw std::invalid_argument("bad --unplug-other \"" + text + "\"");
  }
  return OtherUnplug{
      Number(text.substr(0, first)),
      ConfigfsGadget(text.substr(first + 1, second - first - 1), text.substr(second + 1))};
}

// SIGINT and SIGTERM, as a descriptor that polls readable once one came.
UniqueFd StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!fd) throw std::runtime_error("signalfd failed");
  return fd;
}

void WriteFlash(const std::string& path, const sim::EmulatedLoader& loader) {
  std::ofstream out(path, std::ios::binary);
  const auto flash = loader.aprom();
  out.write(reinterpret_cast<const char*>(flash.data()),
            static_cast<std::streamsize>(flash.size()));
  if (!out.flush()) throw std::runtime_error("cannot write the flash to " + path);
}

void WriteLog(const std::string& path, const std::vector<LogEntry>& log) {
  std::ofstream out(path);
  for (const LogEntry& e : log) {
    char head[64];
    std::snprintf(head, sizeof head, "%10llu %s %5u %-15s ",
                  static_cast<unsigned long long>(e.timeUs), e.request ? "request" : "reply  ",
                  e.index, e.fault ? std::string(sim::FaultKindName(*e.fault)).c_str() : "-");
    out << head;
    for (std::size_t i = 1; i < e.bytes.size(); ++i) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02x", e.bytes[i]);
      out << byte;
    }
    out << '\n';
  }
  if (!out.flush()) throw std::runtime_error("cannot write the log to " + path);
}

int Serve(const Arguments& args) {
  const EditionProfile& edition = Edition(args.One("edition", "second"));
  const sim::ScenarioPlan scenario = sim::PlanScenario(args.One("scenario", "success"), edition);
  if (scenario.loaderPorts.size() != 1 || scenario.gamepadElsewherePort) {
    throw std::invalid_argument(
        "that scenario sets up several devices: one gadget program plays one of them");
  }
  GadgetPlan plan;
  plan.loader = scenario.loader;
  plan.faults = scenario.faults;
  for (const std::string& f : args.All("fault")) plan.faults.push_back(ParseFault(f));
  plan.gamepad = GamepadIdentity();
  if (!scenario.padReturns) plan.padReturn.reset();
  for (const std::string& o : args.All("unplug-other"))
    plan.otherUnplugs.push_back(ParseOtherUnplug(o));
  plan.limit = std::chrono::seconds{Number(args.One("limit", "120"))};

  GadgetLoader gadget(ConfigfsGadget(args.One("gadget"), args.One("udc")), args.One("hidg"),
                      std::move(plan));
  const UniqueFd stop = StopSignals();
  const GadgetEnding ending = gadget.Serve(stop.get());
  WriteFlash(args.One("flash"), gadget.loader());
  WriteLog(args.One("log"), gadget.log());
  std::printf("gadget: %s after %u requests\n", GadgetEndingName(ending),
              gadget.loader().requestsHandled());
  return ending == GadgetEnding::TimedOut || ending == GadgetEnding::Stopped ? 1 : 0;
}

int Check(const Arguments& args) {
  if (args.rest.size() != 1) throw std::invalid_argument("check takes one flash file");
  const FlashVerdict verdict =
      CheckFlash(args.rest.front(), Edition(args.One("edition", "second")));
  std::printf("%s\n", verdict.text.c_str());
  return verdict.holdsImage ? 0 : 1;
}

int Echo(const Arguments& args) {
  const UniqueFd stop = StopSignals();
  const std::uint32_t echoed =
      EchoReports(ConfigfsGadget(args.One("gadget"), args.One("udc")), args.One("hidg"),
                  std::chrono::seconds{Number(args.One("limit", "120"))}, stop.get());
  std::printf("echo: %u reports\n", echoed);
  return 0;
}

int Ping(const Arguments& args) {
  const RoundTrips trips = PingNode(args.One("node"), Number(args.One("count", "1000")));
  std::printf("round trip: %u reports, mean %.3f ms, p99 %.3f ms\n", trips.count, trips.meanMs,
              trips.p99Ms);
  return 0;
}

}  // namespace
}  // namespace padwright::vmtest

int main(int argc, char** argv) {
  using namespace padwright::vmtest;
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    const Arguments args = Parse(argc, argv);
    if (command == "serve") return Serve(args);
    if (command == "check") return Check(args);
    if (command == "echo") return Echo(args);
    if (command == "ping") return Ping(args);
    std::fprintf(stderr, "usage: padwright-gadget serve|check|echo|ping ... (see its source)\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "padwright-gadget: %s\n", e.what());
    return 2;
  }
}
