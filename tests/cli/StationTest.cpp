// The station on the simulated pad in real time: several loaders updated at once with one log
// line each, a first interrupt that lets the running updates finish and starts no new ones, a
// second one that stops them without starting the firmware, and what it prints on a terminal
// and elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/Simulation.h"
#include "cli/Station.h"
#include "cli/StationDevices.h"
#include "tests/support/ScopedTempDir.h"

namespace padwright::cli {
namespace {

using testing::ScriptedInterruption;
using testsupport::ScopedTempDir;

struct StationRun {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<nlohmann::json> log;
};

std::vector<nlohmann::json> ReadLog(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class StationTest : public ::testing::Test {
 protected:
  StationTest() : dir_("cli_station") { pad_.SetPadReturn(GamepadIdentity()); }

  // `columns`: the width of the terminal, when there is one (0: the default).
  StationRun Run(StationOptions options, bool terminal = false, int columns = 0) {
    if (options.logPath.empty()) options.logPath = dir_.File("station.jsonl");
    testing::CapturedConsole console(terminal);
    console.console.interruption = &interruption_;
    if (columns > 0) console.console.outColumns = [columns] { return columns; };
    SimulatedStationDevices devices(pad_);
    StationRun run;
    run.code = RunStation(devices, console.console, options);
    run.out = console.out.str();
    run.err = console.err.str();
    // A device such as /dev/full reads for ever.
    if (std::filesystem::is_regular_file(options.logPath)) run.log = ReadLog(options.logPath);
    return run;
  }

  sim::SimulatedBus pad_{sim::ClockMode::RealTime};
  ScriptedInterruption interruption_;
  ScopedTempDir dir_;
};

// The station's key of a device on the simulated bus: its port.
std::string KeyOf(const sim::DeviceInfo& device) {
  return DeviceKeyOf(HidInterface{device.path, std::nullopt, device.port});
}

TEST_F(StationTest, ThreeLoadersAtOnceOneRefusedWriteThreeLogLines) {
  std::map<std::string, std::string> expected;  // port -> result
  for (std::uint8_t version : {38, 39, 38}) {
    sim::LoaderConfig config;
    config.version = version;
    const sim::DeviceKey key = pad_.PlugLoader(config);
    expected[KeyOf(*pad_.Device(key))] = version == 39 ? "connect-failed" : "success";
  }
  StationOptions options;
  options.count = 3;
  const StationRun run = Run(options);

  EXPECT_EQ(run.code, kExitProgramFailed) << run.out;
  ASSERT_EQ(run.log.size(), 3u) << run.out;
  std::map<std::string, std::string> logged;
  for (const nlohmann::json& line : run.log) {
    logged[line["port"]] = line["result"];
    EXPECT_EQ(line["edition"], "second");
    EXPECT_TRUE(line["firmware"].is_null());
    EXPECT_TRUE(line["time"].is_string());
    EXPECT_EQ(line["loader"]["version"], line["result"] == "success" ? 38 : 39);
    if (line["result"] == "success") {
      EXPECT_TRUE(line["failure"].is_null());
      EXPECT_EQ(line["loader"]["deviceId"], 0x00235100);
      EXPECT_TRUE(line["loader"].contains("config0"));
      // Programming alone takes over a second at the pad's pace.
      EXPECT_GT(line["durationMs"].get<int>(), 1000);
    } else {
      EXPECT_EQ(line["failure"]["phase"], "version");
      EXPECT_EQ(line["failure"]["cause"], "version-refused");
    }
  }
  EXPECT_EQ(logged, expected);
  // The good pads run their firmware; the refused loader stays in ISP mode.
  for (const sim::DeviceInfo& device : pad_.PresentDevices()) {
    if (device.kind == sim::DeviceKind::Loader) {
      EXPECT_EQ(expected[KeyOf(device)], "connect-failed") << device.path;
    }
  }
}

// The bench scenario as --simulate=bench:N sets it up: every loader plugged is taken, each has
// its own key, and the log tells the pulled and the refused pads from the good ones.
TEST_F(StationTest, TheBenchScenarioUpdatesEveryPluggedLoader) {
  PlugBench(pad_, 4, SecondEdition(), GamepadIdentity(), 0, 300, true);
  StationOptions options;
  options.count = 4;
  const StationRun run = Run(options);

  EXPECT_EQ(run.code, kExitProgramFailed) << run.out;
  ASSERT_EQ(run.log.size(), 4u) << run.out;
  std::vector<std::string> results;
  std::vector<std::string> ports;
  for (const nlohmann::json& line : run.log) {
    ports.push_back(line["port"]);
    results.push_back(line["result"]);
  }
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end()) << "one key per loader";
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"connect-failed", "programming-failed", "success",
                                               "success"}))
      << run.out;
  EXPECT_NE(run.out.find("\nstation: stopped [done 2, failed 2, running 0]\n2 pads were not "
                         "updated:\n"),
            std::string::npos)
      << run.out;
}

// A log or a CSV summary that cannot be written is told at once and ends the station with exit 1,
// though the pad was updated; on a full disk that takes both files, both are told.
TEST_F(StationTest, ARecordThatCannotBeWrittenIsToldAndFailsTheSession) {
  const struct {
    const char* name;
    bool logFull;
    bool csvFull;
  } cases[] = {{"log", true, false}, {"csv", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pad_.PlugLoader();
    StationOptions options;
    options.count = 1;
    options.logPath = c.logFull ? "/dev/full" : dir_.File(std::string(c.name) + ".jsonl");
    options.csvPath = c.csvFull ? "/dev/full" : dir_.File(std::string(c.name) + ".csv");
    const StationRun run = Run(options);
    EXPECT_EQ(run.code, kExitError) << run.err;
    EXPECT_NE(run.out.find("done 1, failed 0"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("cannot write the station log /dev/full") != std::string::npos,
              c.logFull)
        << run.err;
    EXPECT_EQ(run.err.find("cannot write the CSV summary /dev/full") != std::string::npos,
              c.csvFull)
        << run.err;
    for (const sim::DeviceInfo& device : pad_.PresentDevices()) pad_.Unplug(device.key);
  }
}

// The updated pad never comes back; a pad on another port of the hub is there all along. With
// ports, another arrives there while the station waits (the whole update takes about 3.2 s):
// neither is this port's. Where the system tells no ports, the one there all along is still not
// taken for the pad that restarted (one arriving meanwhile would be: nothing tells them apart).
class StationPadOnTheDesk : public StationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StationPadOnTheDesk, IsNotThePadBack) {
  const bool ports = GetParam();
  pad_.SetDescribePorts(ports);
  pad_.SetPadReturn(GamepadIdentity(), std::nullopt);
  pad_.PlugGamepad(GamepadIdentity(), "1-4");
  if (ports) pad_.At(4500, [this] { pad_.PlugGamepad(GamepadIdentity(), "1-5"); });
  const sim::DeviceInfo loader = *pad_.Device(pad_.PlugLoader({}, "1-2"));
  StationOptions options;
  options.count = 1;
  options.settleMs = 4000;
  const StationRun run = Run(options);

  EXPECT_EQ(run.code, kExitProgramFailed) << run.out;
  ASSERT_EQ(run.log.size(), 1u) << run.out;
  EXPECT_EQ(run.log[0]["port"], ports ? KeyOf(loader) : loader.path);
  EXPECT_EQ(run.log[0]["result"], "pad-not-back") << run.out;
  EXPECT_EQ(run.log[0]["failure"]["cause"], "pad-not-back");
}

INSTANTIATE_TEST_SUITE_P(Ports, StationPadOnTheDesk, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "WithPorts" : "WithoutPorts"; });

TEST_F(StationTest, WithoutPortsASecondLoaderLeftInUpdateModeIsNotTheOneThatStayed) {
  pad_.SetDescribePorts(false);
  const sim::DeviceKey updated = pad_.PlugLoader();
  const sim::DeviceKey left = pad_.PlugLoader();
  StationOptions options;
  options.count = 1;  // the second loader is not taken
  const StationRun run = Run(options);

  EXPECT_EQ(run.code, kExitSuccess) << run.out;
  ASSERT_EQ(run.log.size(), 1u) << run.out;
  EXPECT_EQ(run.log[0]["port"], pad_.Device(updated)->path);
  EXPECT_EQ(run.log[0]["result"], "success") << run.out;
  EXPECT_TRUE(pad_.Device(left)->present);
}

// A loader still there at the first look is logged as having stayed, not as a pad not back.
TEST_F(StationTest, ALoaderThatStaysIsLoggedByItsOwnName) {
  pad_.SetPadReturn({LoaderVid, LoaderPid}, 100);
  pad_.PlugLoader();
  StationOptions options;
  options.count = 1;
  const StationRun run = Run(options);

  EXPECT_EQ(run.code, kExitProgramFailed) << run.out;
  ASSERT_EQ(run.log.size(), 1u) << run.out;
  EXPECT_EQ(run.log[0]["failure"]["phase"], "judgement");
  EXPECT_EQ(run.log[0]["failure"]["cause"], "loader-stayed") << run.out;
  EXPECT_NE(run.log[0]["reason"].get<std::string>().find("the loader is still on the bus"),
            std::string::npos)
      << run.log[0];
}

// The time in a log line ("2026-12-14T12:50:01.250Z") read as UTC.
std::optional<std::chrono::system_clock::time_point> UtcTime(const std::string& text) {
  std::tm utc{};
  int ms = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &ms) != 7 ||
      text.size() != 24) {
    return std::nullopt;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&utc)) + std::chrono::milliseconds(ms);
}

// A bench keeps one log over its sessions: the second one adds its line after the first one's,
// and every line's time is the UTC time its pad finished, whatever zone the station runs in.
TEST_F(StationTest, ASecondSessionAppendsToTheLogWithTheTrueUtcTimes) {
  const testing::ZoneGuard zone("XST-5:30");
  sim::LoaderConfig refused;  // refused at once: each session is over in a moment
  refused.version = 39;
  pad_.PlugLoader(refused);
  StationOptions options;
  options.count = 1;
  using std::chrono::system_clock;
  std::vector<StationRun> runs;
  std::vector<std::pair<system_clock::time_point, system_clock::time_point>> spans;
  for (int session = 0; session < 2; ++session) {
    const system_clock::time_point before = system_clock::now();
    runs.push_back(Run(options));
    spans.emplace_back(before, system_clock::now());
    ASSERT_EQ(runs.back().log.size(), static_cast<std::size_t>(session + 1)) << runs.back().out;
  }
  EXPECT_EQ(runs[1].log[0], runs[0].log[0]) << "the first session's line is kept as it was";
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    const std::string text = runs[1].log[i]["time"];
    const std::optional<system_clock::time_point> time = UtcTime(text);
    ASSERT_TRUE(time.has_value()) << text;
    // The stamp keeps whole milliseconds.
    EXPECT_GE(*time, std::chrono::floor<std::chrono::milliseconds>(spans[i].first)) << text;
    EXPECT_LE(*time, spans[i].second) << text;
  }
}

TEST_F(StationTest, OffATerminalEachEventIsOneLine) {
  sim::LoaderConfig refused;
  refused.version = 39;
  const std::string good = KeyOf(*pad_.Device(pad_.PlugLoader()));
  const std::string bad = KeyOf(*pad_.Device(pad_.PlugLoader(refused)));
  StationOptions options;
  options.count = 2;
  const StationRun run = Run(options);

  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no terminal control off a terminal";
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  const std::vector<std::string> lines = Lines(run.out);
  const auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  };
  const auto countWith = [&](const std::string& prefix, const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with(prefix) && l.find(text) != std::string::npos;
    });
  };
  // The good pad: arrived, connected and writing, verified and waiting, success; each line with
  // the pad's time since its update began ("sim-1: 3.1 s: ...").
  EXPECT_EQ(count(good + ": "), 4) << run.out;
  EXPECT_EQ(count(good + ": 0.0 s: loader arrived"), 1) << run.out;
  EXPECT_EQ(countWith(good + ": ", " s: success [done 1, failed "), 1) << run.out;
  // The refused one: arrived, failed.
  EXPECT_EQ(count(bad + ": "), 2) << run.out;
  EXPECT_EQ(countWith(bad + ": ", " s: connect-failed: loader version 39 refused"), 1) << run.out;
  // The station's first and last line, then the pad that was not updated, with its whole reason.
  ASSERT_EQ(lines.size(), 4u + 2u + 2u + 2u) << run.out;
  EXPECT_EQ(lines[lines.size() - 3], "station: stopped [done 1, failed 1, running 0]");
  EXPECT_EQ(lines[lines.size() - 2], "1 pad was not updated:");
  EXPECT_NE(lines.back().find(bad), std::string::npos);
  EXPECT_NE(lines.back().find("(this updater knows versions 1 to 38)"), std::string::npos);
}

TEST_F(StationTest, OnATerminalATableWithTheTallyIsDrawnInPlace) {
  const std::string key = KeyOf(*pad_.Device(pad_.PlugLoader()));
  StationOptions options;
  options.count = 1;
  options.refreshMs = 100;
  const StationRun run = Run(options, true);

  EXPECT_EQ(run.code, kExitSuccess) << run.out;
  // Drawn several times while the pad is written, each time over the previous table.
  const auto draws = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = run.out.find(what); at != std::string::npos;
         at = run.out.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_GT(draws("PORT"), 3u) << run.out;
  EXPECT_GT(draws("\x1b[5F"), 2u) << "the table moves up over itself";
  EXPECT_NE(run.out.find(key), std::string::npos);
  EXPECT_NE(run.out.find("writing "), std::string::npos);
  EXPECT_NE(run.out.find("done 1, failed 0, running 0"), std::string::npos) << run.out;
  // The event lines of the table's own doings stay off the terminal's table.
  EXPECT_EQ(run.out.find(key + ": loader arrived"), std::string::npos) << run.out;
}

// A row longer than the terminal is wide is cut to one line that says it was cut, so that each
// draw lands on the previous one; the log keeps the whole reason.
TEST_F(StationTest, OnATerminalALongResultIsCutToTheWidth) {
  sim::LoaderConfig refused;
  refused.version = 39;
  const std::string key = KeyOf(*pad_.Device(pad_.PlugLoader(refused)));
  StationOptions options;
  options.count = 1;
  constexpr int kColumns = 90;
  const StationRun run = Run(options, true, kColumns);

  EXPECT_EQ(run.code, kExitProgramFailed) << run.out;
  ASSERT_EQ(run.log.size(), 1u);
  const std::string reason = run.log[0]["reason"];
  EXPECT_NE(reason.find("loader version 39 refused"), std::string::npos) << reason;
  std::string lastRow;
  for (std::string line : Lines(run.out)) {
    const std::size_t escape = line.rfind('\x1b');
    if (escape != std::string::npos) line.erase(0, line.find_first_of("JF", escape) + 1);
    EXPECT_LT(line.size(), static_cast<std::size_t>(kColumns)) << line;
    if (line.starts_with(key)) lastRow = line;
  }
  EXPECT_NE(lastRow.find("connect-failed: loader version 39"), std::string::npos) << lastRow;
  EXPECT_TRUE(lastRow.ends_with("...")) << lastRow;
}

TEST_F(StationTest, AFirstInterruptFinishesRunningUpdatesAndStartsNoNewOnes) {
  const sim::DeviceKey first = pad_.PlugLoader();
  const sim::DeviceKey second = pad_.PlugLoader();
  // Ctrl-C while both are written; then a third pad is plugged in.
  pad_.At(800, [this] { interruption_.Request(); });
  sim::DeviceKey late = 0;
  pad_.At(1000, [this, &late] { late = pad_.PlugLoader(); });
  const StationRun run = Run({});

  EXPECT_EQ(run.code, kExitSuccess) << run.out;
  ASSERT_EQ(run.log.size(), 2u) << run.out;
  for (const nlohmann::json& line : run.log) EXPECT_EQ(line["result"], "success") << line;
  EXPECT_FALSE(pad_.Device(first)->present);
  EXPECT_FALSE(pad_.Device(second)->present);
  ASSERT_NE(late, 0u);
  EXPECT_TRUE(pad_.Device(late)->present);
  EXPECT_EQ(pad_.LoaderKey(), late);
  EXPECT_EQ(pad_.loader()->requestsHandled(), 0u) << "no update starts after the interrupt";
  EXPECT_NE(run.out.find("station: finishing the running updates"), std::string::npos) << run.out;
}

TEST_F(StationTest, AFirstInterruptWithNothingRunningEndsAtOnce) {
  pad_.At(300, [this] { interruption_.Request(); });
  const StationRun run = Run({});
  EXPECT_EQ(run.code, kExitSuccess) << run.out;
  EXPECT_TRUE(run.log.empty());
  EXPECT_LT(pad_.Now(), 2000u) << "the station does not wait for anything after the request";
  EXPECT_EQ(Lines(run.out).back(), "station: stopped [done 0, failed 0, running 0]");
}

TEST_F(StationTest, ASecondInterruptStopsAtTheNextChunkWithoutStartingTheFirmware) {
  const sim::DeviceKey key = pad_.PlugLoader();
  pad_.At(700, [this] { interruption_.Request(); });
  pad_.At(900, [this] { interruption_.Request(); });
  const StationRun run = Run({});

  EXPECT_EQ(run.code, kExitInterrupted) << run.out;
  ASSERT_EQ(run.log.size(), 1u);
  const nlohmann::json& line = run.log.front();
  EXPECT_EQ(line["result"], "interrupted");
  EXPECT_EQ(line["failure"]["phase"], "chunk");
  EXPECT_EQ(line["failure"]["cause"], "interrupted");
  const sim::EmulatedLoader* loader = pad_.loader();
  ASSERT_NE(loader, nullptr);
  EXPECT_FALSE(loader->runRequested()) << "the session ends without RunAprom";
  EXPECT_TRUE(pad_.Device(key)->present) << "the pad stays in ISP mode for the next try";
  EXPECT_GT(loader->programmedBytes(), 0u);
  EXPECT_LT(loader->programmedBytes(), loader->programSize());
  EXPECT_LT(pad_.Now(), 1500u) << "the stop came at the next chunk, not at the end";
  // Stopped, not failed: the pad is fine and stays in ISP mode.
  EXPECT_NE(run.out.find("station: stopped [done 0, failed 0, running 0, interrupted 1]\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(": interrupted: programming stopped after "), std::string::npos);
}

// Both requests before the connect sequence has sent anything: the run is interrupted, not a
// failed connect, and nothing was written.
TEST_F(StationTest, ASecondInterruptWhileConnectingIsRecordedAsInterrupted) {
  const sim::DeviceKey key = pad_.PlugLoader();
  pad_.At(10, [this] { interruption_.Request(); });
  pad_.At(20, [this] { interruption_.Request(); });
  const StationRun run = Run({});

  EXPECT_EQ(run.code, kExitInterrupted) << run.out;
  ASSERT_EQ(run.log.size(), 1u) << run.out;
  EXPECT_EQ(run.log[0]["result"], "interrupted") << run.out;
  EXPECT_EQ(run.log[0]["failure"]["phase"], "sync");
  EXPECT_EQ(run.log[0]["reason"], "stopped before programming; nothing was written");
  EXPECT_EQ(pad_.loader()->programmedBytes(), 0u);
  EXPECT_TRUE(pad_.Device(key)->present);
}

// A port that has finished takes the same pad again only once its loader has left and a loader
// came back: a refused loader that stays plugged is not updated over and over.
TEST_F(StationTest, AFinishedPortTakesAPadAgainOnlyAfterItsLoaderLeftAndCameBack) {
  sim::LoaderConfig refused;
  refused.version = 39;
  const sim::DeviceKey first = pad_.PlugLoader(refused, "1-4");
  // Long after the refusal the loader is still there; then it is pulled and a good one is
  // plugged into the same port.
  pad_.At(2000, [this, first] { pad_.Unplug(first); });
  pad_.At(2300, [this] { pad_.PlugLoader({}, "1-4"); });
  StationOptions options;
  options.count = 2;
  const StationRun run = Run(options);

  ASSERT_EQ(run.log.size(), 2u) << run.out;
  EXPECT_EQ(run.log[0]["port"], "1-4");
  EXPECT_EQ(run.log[0]["result"], "connect-failed");
  EXPECT_EQ(run.log[1]["port"], "1-4");
  EXPECT_EQ(run.log[1]["result"], "success");
}

// The second Ctrl-C ends a worker's wait for its pad at once, not at the end of the wait.
TEST_F(StationTest, TheSecondInterruptEndsTheWaitForThePad) {
  pad_.SetPadReturn(GamepadIdentity(), std::nullopt);  // the pad never comes back
  pad_.PlugLoader();
  StationOptions options;
  options.settleMs = 60000;
  // Once the pad is being waited for (programming takes about three seconds), both requests.
  pad_.At(4500, [this] { interruption_.Request(); });
  pad_.At(4600, [this] { interruption_.Request(); });
  const auto started = std::chrono::steady_clock::now();
  const StationRun run = Run(options);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(run.code, kExitInterrupted) << run.out;
  ASSERT_EQ(run.log.size(), 1u) << run.out;
  EXPECT_EQ(run.log[0]["result"], "interrupted");
  EXPECT_EQ(run.log[0]["failure"]["phase"], "judgement");
  EXPECT_LT(took, std::chrono::seconds(10)) << "the wait ended with the request, not after 60 s";
}

TEST(StationNamesTest, BenchScenarioNames) {
  struct Case {
    const char* name;
    std::optional<int> loaders;
  };
  for (const Case& c : std::vector<Case>{{"bench", kBenchDefaultLoaders},
                                         {"bench:8", 8},
                                         {"bench:64", 64},
                                         {"bench:0", std::nullopt},
                                         {"bench:65", std::nullopt},
                                         {"bench:", std::nullopt},
                                         {"bench8", std::nullopt},
                                         {"bench:2x", std::nullopt},
                                         {"success", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BenchLoaders(c.name), c.loaders);
  }
}

}  // namespace
}  // namespace padwright::cli
