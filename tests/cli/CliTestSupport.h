// Running the command-line commands on a simulated pad on the virtual clock, capturing what
// they print.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "cli/Commands.h"
#include "cli/Interruption.h"
#include "cli/Simulation.h"

namespace padwright::cli::testing {

// A stop request with its wake descriptor, set by the test instead of a signal. Request() may be
// called from any thread (a scheduled action of the real-time pad).
class ScriptedInterruption final : public Interruption {
 public:
  ScriptedInterruption() = default;
  ScriptedInterruption(const ScriptedInterruption&) = delete;
  ScriptedInterruption& operator=(const ScriptedInterruption&) = delete;

  void Request() {
    stop_.Request();
    wake_.Signal();
    if (const WakeEvent* forward = forward_.load()) forward->Signal();
  }
  const StopRequest& stop() const override { return stop_; }
  WakeEvent::Handle wakeHandle() const override { return wake_.handle(); }
  void ArmImmediateStop(std::string, std::string out, std::string, int exitCode) override {
    armedOut = std::move(out);
    armedCode = exitCode;
    armed = true;
  }
  void Disarm() override { armed = false; }
  void ForwardRequests(const WakeEvent* wake) override { forward_.store(wake); }

  std::string armedOut;
  int armedCode = 0;
  bool armed = false;

 private:
  StopRequest stop_;
  WakeEvent wake_;
  std::atomic<const WakeEvent*> forward_{nullptr};
};

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  nlohmann::json json;  // stdout parsed, when the command was asked for JSON
};

// A console on string streams; `terminal` says what the command is told about both streams.
class CapturedConsole {
 public:
  explicit CapturedConsole(bool terminal = false) : console{out, err, terminal, terminal} {}

  Outcome Take(int code, bool json) {
    Outcome outcome{code, out.str(), err.str(), {}};
    if (json) outcome.json = nlohmann::json::parse(outcome.out);  // throws unless ONE object
    return outcome;
  }

  std::ostringstream out;
  std::ostringstream err;
  Console console;
};

// Sets TZ (a POSIX zone such as "XST-5:30", which needs no zone files) for the test's time and
// puts the process's own back after.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

// A simulated set-up the way --simulate makes it, on the virtual clock.
inline Simulation VirtualSimulation(std::string_view scenario, const EditionProfile& edition,
                                    bool loaderLater = false) {
  return Simulation(sim::ClockMode::Virtual, scenario, edition, GamepadIdentity(), loaderLater);
}

inline Outcome Update(Simulation& simulation, UpdateOptions options, bool terminal = false) {
  CapturedConsole captured(terminal);
  const int code = RunUpdate(simulation.pad(), simulation.waiter(), captured.console, options);
  return captured.Take(code, options.json);
}

inline UpdateOptions JsonUpdate(std::string edition = "second") {
  UpdateOptions options;
  options.edition = std::move(edition);
  options.json = true;
  return options;
}

}  // namespace padwright::cli::testing
