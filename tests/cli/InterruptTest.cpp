// Being asked to stop: the update and info commands on the virtual clock with a stop request that
// comes at a chosen moment, and the process's signal handling in a child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "CliTestSupport.h"
#include "cli/Interruption.h"
#include "cli/ProcessSignals.h"
#include "cli/WakeEvent.h"
#include "isp/IspPacket.h"
#include "tests/support/PrintByName.h"
#include "tests/support/SimFlash.h"

namespace padwright::cli {
namespace {

using testing::CapturedConsole;
using testing::Outcome;
using testing::ScriptedInterruption;

using testsupport::PrintTo;

// Runs the update command against a simulated pad on virtual time, with a stop requested from a
// callback at a set millisecond, and compares the exit code, JSON and error text with what the pad
// recorded. Where RunAprom had not gone out, the same pad is then updated again with a fresh
// interruption and waiter. Another test samples, in mid-run, the result text armed for an
// immediate stop. The signal tests fork, because signal handling belongs to the whole process, and
// judge the child by its exit status and the text it wrote to two pipes.
struct StopCase {
  const char* name;
  const char* scenario;
  // Goes both to the Simulation and to the update options.
  bool wait = false;
  Milliseconds stopAtMs;
  const char* reasonPart;
  bool started;  // RunAprom went out before the stop
  // Empty where the stop falls outside programming; the checks on the failure object are then
  // skipped.
  const char* phase;
  // The run has to be over by stopAtMs + slackMs on the virtual clock: 400 + 300 = 700 for
  // DuringTheFirstPacket, 1000 + 5 = 1005 for EarlyInProgramming.
  Milliseconds slackMs = 5;  // the packet in flight at the stop: one Continue, or the first
                             // packet with the flash erase
};

class UpdateStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(UpdateStop, EndsWithTheInterruptedResultAndTheSamePadUpdatesAfterwards) {
  const StopCase& c = GetParam();
  ScriptedInterruption interruption;
  Simulation simulation(sim::ClockMode::Virtual, c.scenario, SecondEdition(), GamepadIdentity(),
                        c.wait, interruption.wakeHandle());
  sim::SimulatedBus& pad = simulation.pad();
  pad.At(c.stopAtMs, [&] { interruption.Request(); });

  CapturedConsole captured;
  captured.console.interruption = &interruption;
  UpdateOptions options = testing::JsonUpdate();
  options.wait = c.wait;
  options.simulation = c.scenario;
  const int code = RunUpdate(pad, simulation.waiter(), captured.console, options);
  const Outcome outcome = captured.Take(code, true);
  EXPECT_EQ(outcome.code, kExitInterrupted);
  EXPECT_EQ(outcome.json["result"], "interrupted");
  EXPECT_EQ(outcome.json["exitCode"], kExitInterrupted);
  EXPECT_NE(outcome.json["reason"].get<std::string>().find(c.reasonPart), std::string::npos)
      << outcome.json["reason"];
  EXPECT_NE(outcome.err.find(c.reasonPart), std::string::npos) << outcome.err;
  // Stopped at the next safe point: once the packet in flight is answered.
  EXPECT_LE(pad.Now(), c.stopAtMs + c.slackMs) << outcome.out;
  if (c.phase[0] != '\0') {
    // An interrupted run tells what any failure tells: how far it got and how long it took.
    EXPECT_EQ(outcome.json["failure"]["phase"], c.phase);
    EXPECT_EQ(outcome.json["failure"]["cause"], "interrupted");
    EXPECT_TRUE(outcome.json.contains("bytesSent")) << outcome.out;
    EXPECT_TRUE(outcome.json.contains("elapsedMs")) << outcome.out;
    EXPECT_TRUE(outcome.json.contains("advice")) << outcome.out;
  }
  const auto commands = testsupport::RequestCommands(pad);
  const bool started = std::find(commands.begin(), commands.end(), kCmdRunAprom) != commands.end();
  EXPECT_EQ(started, c.started);
  EXPECT_FALSE(interruption.armed) << "disarmed once programming ended";
  if (c.started) return;

  // The loader stayed in ISP mode (or is still to come): the same pad, updated again, without a
  // stop this time.
  ScriptedInterruption calm;
  CapturedConsole again;
  again.console.interruption = &calm;
  UpdateOptions retry = testing::JsonUpdate();
  retry.wait = true;
  // A new run has its own waiter; the stopped run's wake descriptor stays readable for good.
  SimulatedWaiter waiter(pad, calm.wakeHandle());
  const Outcome second = again.Take(RunUpdate(pad, waiter, again.console, retry), true);
  EXPECT_EQ(second.code, kExitSuccess) << second.out;
  EXPECT_EQ(second.json["checksum"]["reported"], SecondEdition().expectedChecksum);
  EXPECT_EQ(testsupport::RequestCommands(pad).back(), kCmdRunAprom);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, UpdateStop,
    ::testing::Values(StopCase{"WhileWaitingForTheLoader", "success", true, 500,
                               "stopped before the loader was found", false, ""},
                      // Within the pause before the connect sequence's first request.
                      StopCase{"WhileConnecting", "success", false, 50,
                               "stopped before programming; nothing was written", false, "sync",
                               60},
                      StopCase{"DuringTheFirstPacket", "success", false, 400,
                               "programming stopped after 48 of", false, "chunk", 300},
                      StopCase{"EarlyInProgramming", "success", false, 1000,
                               "programming stopped after ", false, "chunk"},
                      StopCase{"LateInProgramming", "damaged", false, 2500,
                               "programming stopped after ", false, "chunk"},
                      StopCase{"WhileWaitingForThePad", "no-return", false, 5000,
                               "stopped while waiting for the pad to come back", true, ""}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return param.param.name; });

TEST(UpdateStop, ProgrammingIsArmedForAnImmediateStopWithTheInterruptedResult) {
  ScriptedInterruption interruption;
  Simulation simulation(sim::ClockMode::Virtual, "success", SecondEdition(), GamepadIdentity(),
                        false, interruption.wakeHandle());
  bool armedWhileProgramming = false;
  std::string armedOut;
  simulation.pad().At(1000, [&] {
    armedWhileProgramming = interruption.armed;
    armedOut = interruption.armedOut;
  });
  CapturedConsole captured;
  captured.console.interruption = &interruption;
  UpdateOptions options = testing::JsonUpdate();
  EXPECT_EQ(RunUpdate(simulation.pad(), simulation.waiter(), captured.console, options),
            kExitSuccess);
  EXPECT_TRUE(armedWhileProgramming);
  EXPECT_EQ(interruption.armedCode, kExitInterrupted);
  const nlohmann::json json = nlohmann::json::parse(armedOut, nullptr, false);
  ASSERT_TRUE(json.is_object()) << armedOut;
  EXPECT_EQ(json["result"], "interrupted");
  EXPECT_EQ(json["exitCode"], kExitInterrupted);
}

// ---- the process's signals, in a child process ------------------------------------------------

struct Child {
  // Stays -1 if the child was killed by a signal or the pipes could not be made, so neither can
  // pass for an exit code.
  int code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs the body in a forked child, so that its handlers and raised signals leave the test process
// alone, and collects its output and how it ended.
Child InChild(const std::function<int()>& body) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  // The child leaves through _exit: it never returns into the test runner, and it does not flush
  // stdio buffers copied from the parent.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // Only the copies on stdout and stderr stay open. The reads below end when the last write end
    // closes, which is also why the parent closes its own.
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    ::_exit(body());
  }
  ::close(out[1]);
  ::close(err[1]);
  Child child;
  // stdout is read to its end before stderr, so a body has to keep its stderr text within what a
  // pipe buffers.
  for (auto [fd, text] : {std::pair{out[0], &child.out}, std::pair{err[0], &child.err}}) {
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      text->append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) child.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) child.signal = WTERMSIG(status);
  return child;
}

// Writes straight to the descriptor, because _exit would drop text still held in a stdio buffer.
void Say(int fd, const char* text) {
  [[maybe_unused]] const ssize_t n = ::write(fd, text, std::char_traits<char>::length(text));
}

// A timeout of 0 makes this a plain look: it neither blocks nor takes anything from the
// descriptor.
bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// The wake-up stays raised however many signals came, one Drain lowers it whatever their number,
// and a signal never blocks, also when far more come than a pipe holds (a signal handler that
// blocked would hang the process).
TEST(WakeEventTest, RaisedUntilOneDrainAndNeverBlocking) {
  for (const int signals : {1, 3, 100000}) {
    SCOPED_TRACE(signals);
    const WakeEvent wake;
    EXPECT_FALSE(Readable(wake.handle()));
    for (int i = 0; i < signals; ++i) wake.Signal();
    EXPECT_TRUE(Readable(wake.handle()));
    EXPECT_TRUE(Readable(wake.handle())) << "looking lowers nothing";
    wake.Drain();
    EXPECT_FALSE(Readable(wake.handle()));
    wake.Drain();
    EXPECT_FALSE(Readable(wake.handle()));
    wake.Signal();
    EXPECT_TRUE(Readable(wake.handle()));
  }
  // Nothing of it reaches a program it starts.
  const WakeEvent wake;
  EXPECT_NE(::fcntl(wake.handle(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(ProcessSignalsTest, TheFirstRequestStopsTheSecondEndsAtOnceOnlyWhileArmed) {
  struct Case {
    const char* name;
    bool arm;
    int first;
    int second;
    int code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"armed_int_int", true, SIGINT, SIGINT, 130, "stopped\nresult\n", "warning\nreason\n"},
      {"armed_term_int", true, SIGTERM, SIGINT, 130, "stopped\nresult\n", "warning\nreason\n"},
      {"not_armed", false, SIGINT, SIGTERM, 0, "stopped\nsurvived\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Child child = InChild([&c] {
      ProcessSignals signals;
      if (c.arm) signals.ArmImmediateStop("warning\n", "result\n", "reason\n", kExitInterrupted);
      if (signals.stop().requested() || Readable(signals.wakeHandle())) return 10;
      ::raise(c.first);
      if (!signals.stop().requested() || !Readable(signals.wakeHandle())) return 11;
      Say(STDOUT_FILENO, "stopped\n");
      ::raise(c.second);
      Say(STDOUT_FILENO, "survived\n");
      return 0;
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.code, c.code);
    EXPECT_EQ(child.out, c.out);
    EXPECT_EQ(child.err, c.err);
  }
}

TEST(ProcessSignalsTest, AClosedPipeIsAnErrorOfTheWriteAndAResizeIsNoted) {
  const Child child = InChild([] {
    ProcessSignals signals;
    int fds[2];
    if (::pipe(fds) != 0) return 10;
    ::close(fds[0]);
    const char byte = 1;
    // By default SIGPIPE would kill the child here; with ProcessSignals alive the write has to
    // return EPIPE.
    if (::write(fds[1], &byte, 1) != -1 || errno != EPIPE) return 11;
    if (signals.TakeResize()) return 12;
    ::raise(SIGWINCH);
    // Taking the resize clears it: one SIGWINCH gives true once, then false.
    if (!signals.TakeResize() || signals.TakeResize()) return 13;
    if (signals.stop().requested()) return 14;
    return 0;
  });
  EXPECT_EQ(child.signal, 0) << "killed by signal " << child.signal;
  EXPECT_EQ(child.code, 0);
}

}  // namespace
}  // namespace padwright::cli
