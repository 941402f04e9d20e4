// Replays of recorded traces: each simulated scenario's trace, kept in tests/replay/traces/,
// replayed as the device must give the scenario's exit code with the very requests that were
// recorded; and a replay that the run leaves (a request that differs, one too many, one never
// sent, a line that is no trace line) must fail and say where.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Replay.h"
#include "cli/TraceWriter.h"
#include "tests/replay/RecordedScenarios.h"
#include "tests/support/ScopedTempDir.h"

namespace padwright::cli {
namespace {

std::string TracePath(std::string_view scenario) {
  return std::string(PADWRIGHT_TRACE_DIR) + "/" + std::string(scenario) + ".jsonl";
}

using testsupport::ScopedTempDir;

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
}

std::vector<std::vector<std::uint8_t>> Requests(const std::vector<TraceLine>& lines) {
  std::vector<std::vector<std::uint8_t>> requests;
  for (const TraceLine& line : lines)
    if (line.kind == TraceLine::Kind::Request) requests.push_back(line.bytes);
  return requests;
}

struct Replayed {
  int code = -1;
  std::string problem;
  std::size_t matched = 0;
  nlohmann::json json;
};

// RunUpdate on the replay of `lines`.
Replayed ReplayUpdate(std::vector<TraceLine> lines) {
  Replay replay(std::move(lines), GamepadIdentity());
  std::ostringstream out;
  std::ostringstream err;
  Console console{out, err, false, false};
  UpdateOptions options;
  options.json = true;
  Replayed result;
  result.code = RunUpdate(replay, replay.waiter(), console, options);
  result.problem = replay.Problem();
  result.matched = replay.requestsMatched();
  result.json = nlohmann::json::parse(out.str(), nullptr, false);
  return result;
}

struct Process {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs padwright-cli with `args`, capturing both streams.
Process RunCli(const std::string& args) {
  const ScopedTempDir dir("replay");
  const std::string errPath = dir.File("stderr.txt");
  const std::string command = std::string(PADWRIGHT_CLI_BINARY) + " " + args + " 2>" + errPath;
  Process result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    result.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return result;
}

// ---- each scenario's recorded trace -----------------------------------------------------------

class RecordedTrace : public ::testing::TestWithParam<RecordedScenario> {};

TEST_P(RecordedTrace, ReplaysToTheSameExitCodeWithTheSameRequests) {
  const RecordedScenario scenario = GetParam();
  const std::vector<TraceLine> lines = ReadTrace(TracePath(scenario.name));
  const auto recorded = Requests(lines);
  ASSERT_FALSE(recorded.empty());

  const Replayed replayed = ReplayUpdate(lines);
  EXPECT_EQ(replayed.code, scenario.exitCode) << replayed.json.dump();
  EXPECT_EQ(replayed.problem, "");
  EXPECT_EQ(replayed.matched, recorded.size()) << "every recorded request was sent, in order";
  if (scenario.exitCode == kExitSuccess) {
    EXPECT_EQ(replayed.json.value("result", ""), "success");
  }
}

TEST_P(RecordedTrace, StillDescribesWhatTheUpdaterSendsToday) {
  // The scenario run afresh sends the same requests and ends the same way, so the kept trace is
  // not stale; when the updater's requests change on purpose, record the traces anew with
  // tools/record-traces.sh.
  const RecordedScenario scenario = GetParam();
  const ScopedTempDir dir("replay");
  const std::string path = dir.File(std::string(scenario.name) + ".jsonl");
  EXPECT_EQ(RecordScenario(scenario.name, path), scenario.exitCode);
  const auto fresh = Requests(ReadTrace(path));
  const auto kept = Requests(ReadTrace(TracePath(scenario.name)));
  ASSERT_EQ(fresh.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(fresh[i], kept[i]) << "request " << i;
}

TEST_P(RecordedTrace, ReplaysThroughTheCommandLine) {
  const RecordedScenario scenario = GetParam();
  const Process run = RunCli("update --json --simulate=replay:" + TracePath(scenario.name));
  EXPECT_EQ(run.code, scenario.exitCode) << run.out << run.err;
  const nlohmann::json json = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(json.is_object()) << run.out;
  EXPECT_EQ(json["exitCode"], scenario.exitCode);
  EXPECT_EQ(json["simulation"], "replay:" + TracePath(scenario.name));
}

TEST_P(RecordedTrace, EndsWithTheFailureTheReplayReachesItself) {
  // A run that failed in the engine says why on the trace's last line; the replay reads past it
  // and must reach the same failure on its own.
  const RecordedScenario scenario = GetParam();
  const std::vector<std::string> lines = ReadLines(TracePath(scenario.name));
  ASSERT_FALSE(lines.empty());
  const nlohmann::json last = nlohmann::json::parse(lines.back(), nullptr, false);
  const Replayed replayed = ReplayUpdate(ReadTrace(TracePath(scenario.name)));
  const bool engineFailed =
      scenario.exitCode == kExitConnectFailed || scenario.exitCode == kExitProgramFailed;
  ASSERT_EQ(last.value("dir", ""), engineFailed ? "failure" : "bus") << lines.back();
  // Every failure carries its typed failure; only the engine's own is on the trace's last line
  // (a pad that does not come back is the bus's looks before it).
  ASSERT_EQ(replayed.json.contains("failure"), scenario.exitCode != kExitSuccess)
      << replayed.json.dump();
  if (engineFailed) {
    EXPECT_EQ(last["failure"], replayed.json["failure"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RecordedTrace, ::testing::ValuesIn(kRecordedScenarios),
                         [](const ::testing::TestParamInfo<RecordedScenario>& param) {
                           std::string name(param.param.name);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// ---- a run that leaves the trace --------------------------------------------------------------

// The 1-based line number of the `n`-th (0-based) request line.
std::size_t RequestLine(const std::vector<std::string>& lines, std::size_t n) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("\"dir\":\"request\"") == std::string::npos) continue;
    if (n-- == 0) return i + 1;
  }
  throw std::out_of_range("no such request");
}

TEST(ReplayMismatch, ARequestThatDiffersEndsTheReplayAndNamesLineAndByte) {
  std::vector<std::string> lines = ReadLines(TracePath("success"));
  // Request 600 is a Continue packet; change one image byte in it (report byte 20).
  const std::size_t number = RequestLine(lines, 600);
  nlohmann::json line = nlohmann::json::parse(lines[number - 1]);
  std::string hex = line["hex"];
  hex[40] = hex[40] == '0' ? '1' : '0';
  line["hex"] = hex;
  lines[number - 1] = TraceWriter::Line(line["t_ms"], true, [&] {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }());
  const ScopedTempDir dir("replay");
  const std::string path = dir.File("tampered.jsonl");
  WriteLines(path, lines);

  const Replayed replayed = ReplayUpdate(ReadTrace(path));
  EXPECT_NE(replayed.code, kExitSuccess);
  EXPECT_EQ(replayed.matched, 600u);
  EXPECT_NE(replayed.problem.find("line " + std::to_string(number) + ": request 601"),
            std::string::npos)
      << replayed.problem;
  EXPECT_NE(replayed.problem.find("at report byte 20"), std::string::npos) << replayed.problem;

  const Process run = RunCli("update --simulate=replay:" + path);
  EXPECT_EQ(run.code, kExitError);
  EXPECT_NE(run.err.find("replay: line " + std::to_string(number)), std::string::npos) << run.err;
}

TEST(ReplayMismatch, ATraceThatEndsEarlyFailsAtTheFirstRequestPastIt) {
  std::vector<std::string> lines = ReadLines(TracePath("success"));
  lines.resize(RequestLine(lines, 100) - 1);  // requests 0 to 99 and their replies
  const ScopedTempDir dir("replay");
  const std::string path = dir.File("short.jsonl");
  WriteLines(path, lines);
  const Replayed replayed = ReplayUpdate(ReadTrace(path));
  EXPECT_NE(replayed.code, kExitSuccess);
  EXPECT_EQ(replayed.matched, 100u);
  EXPECT_NE(replayed.problem.find("request 101 (command 0x00) was sent, but the trace ends after "
                                  "100 requests"),
            std::string::npos)
      << replayed.problem;
}

TEST(ReplayMismatch, RecordedRequestsThatAreNeverSentAreReported) {
  // The v39 run stops after GetVersion; a trace that goes on asks for more than the run sends.
  std::vector<std::string> lines = ReadLines(TracePath("v39"));
  const std::vector<std::string> more = ReadLines(TracePath("success"));
  lines.push_back(more[RequestLine(more, 3) - 1]);
  const ScopedTempDir dir("replay");
  const std::string path = dir.File("longer.jsonl");
  WriteLines(path, lines);
  const Replayed replayed = ReplayUpdate(ReadTrace(path));
  EXPECT_EQ(replayed.code, kExitConnectFailed);
  EXPECT_NE(replayed.problem.find("was never sent"), std::string::npos) << replayed.problem;

  const Process run = RunCli("update --simulate=replay:" + path);
  EXPECT_EQ(run.code, kExitError);
  EXPECT_NE(run.err.find("was never sent"), std::string::npos) << run.err;
}

TEST(ReplayMismatch, ALineThatIsNoTraceLineIsRefusedWithItsNumber) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "not a JSON object"},
      {R"({"t_ms":1,"dir":"sideways","len":0,"hex":""})", "unknown dir"},
      {R"({"t_ms":1,"dir":"reply","len":2,"hex":"0"})", "hex does not hold len bytes"},
      {R"({"t_ms":1,"dir":"reply","len":1,"hex":"zz"})",
       "hex holds a character that is not a hex digit"},
      {R"({"t_ms":1,"dir":"request","len":1,"hex":"00"})", "a report of 1 bytes"},
      {R"({"t_ms":1,"dir":"bus","loader":true})", "a bus line needs"},
      {R"({"t_ms":1,"dir":"failure","failure":"chunk"})", "a failure line needs an object"},
      {R"({"t_ms":1,"dir":"failure","failure":{"cause":"no-device","osReason":5}})",
       "a failure's osReason is a string"},
  };
  for (const auto& [text, reason] : cases) {
    std::istringstream in(R"({"t_ms":0,"dir":"bus","loader":true,"pad":false})"
                          "\n\n" +
                          text + "\n");
    try {
      ParseTrace(in, "t.jsonl");
      ADD_FAILURE() << text << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("t.jsonl:3: " + reason), std::string::npos) << e.what();
    }
  }
  const ScopedTempDir dir("replay");
  const std::string path = dir.File("bad.jsonl");
  WriteLines(path, {"{}"});
  const Process run = RunCli("update --simulate=replay:" + path);
  EXPECT_EQ(run.code, kExitError);
  EXPECT_NE(run.err.find(path + ":1: no t_ms"), std::string::npos) << run.err;
}

// A trace that a full disk left empty or cut short says so: replaying it must not look like a
// run that found no loader.
TEST(ReplayMismatch, AnEmptyOrCutTraceSaysSo) {
  const std::vector<std::string> recorded = ReadLines(TracePath("success"));
  ASSERT_GE(recorded.size(), 2u);
  const std::string& second = recorded[1];
  struct Case {
    const char* name;
    std::string text;
    std::string problem;  // "": the text is a trace
  };
  const Case cases[] = {
      {"empty", "", "the trace t.jsonl is empty"},
      {"blank", "\n\n", "the trace t.jsonl is empty"},
      {"cut_in_its_last_line", recorded[0] + "\n" + second.substr(0, second.size() / 2),
       "t.jsonl:2: the trace is cut short in this line"},
      // Cut just before its last line break: every line is whole.
      {"whole_without_the_last_line_break", recorded[0] + "\n" + second, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    try {
      const std::vector<TraceLine> lines = ParseTrace(in, "t.jsonl");
      EXPECT_EQ(c.problem, "") << "accepted";
      EXPECT_EQ(lines.size(), 2u);
    } catch (const std::runtime_error& e) {
      EXPECT_NE(c.problem, "") << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.problem, 0), 0u) << e.what();
    }
  }

  const ScopedTempDir dir("replay");
  const std::string path = dir.File("empty.jsonl");
  WriteLines(path, {});
  const Process run = RunCli("update --simulate=replay:" + path);
  EXPECT_EQ(run.code, kExitError);
  EXPECT_NE(run.err.find("the trace " + path + " is empty"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("no ISP loader"), std::string::npos) << run.err;
}

TEST(ReplayBus, TheJudgementSeesThePadAsTheTraceRecordedIt) {
  // The no-return and success traces differ in what the judgement's looks found; with the
  // success trace's looks turned into "pad missing" the same requests end in exit 6.
  std::vector<std::string> lines = ReadLines(TracePath("success"));
  for (std::string& line : lines) {
    if (line.find("\"dir\":\"bus\"") == std::string::npos) continue;
    const auto at = line.find("\"pad\":true");
    if (at != std::string::npos) line.replace(at, 10, "\"pad\":false");
  }
  const ScopedTempDir dir("replay");
  const std::string path = dir.File("pad-missing.jsonl");
  WriteLines(path, lines);
  const Replayed replayed = ReplayUpdate(ReadTrace(path));
  EXPECT_EQ(replayed.code, kExitPadNotBack);
  EXPECT_EQ(replayed.problem, "");
}

// A trace whose looks name the port: the replay finds the loader there, and says so as the run
// that recorded it did.
TEST(ReplayBus, TheLoaderIsOnThePortTheTraceNames) {
  std::vector<std::string> lines = ReadLines(TracePath("success"));
  for (std::string& line : lines) {
    if (line.find("\"dir\":\"bus\"") == std::string::npos) continue;
    line.insert(line.size() - 1, ",\"port\":\"1-4\"");
  }
  const ScopedTempDir dir("replay");
  const std::string path = dir.File("with-port.jsonl");
  WriteLines(path, lines);
  const Process run = RunCli("update --simulate=replay:" + path);
  EXPECT_EQ(run.code, kExitSuccess) << run.out << run.err;
  EXPECT_NE(run.err.find("Loader found on USB port 1-4; connecting."), std::string::npos)
      << run.err;
  const Process json = RunCli("update --json --simulate=replay:" + path);
  EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false)["port"], "1-4") << json.out;
}

}  // namespace
}  // namespace padwright::cli
