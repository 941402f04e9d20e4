// The station on the simulated pad in real time: several loaders updated at once with one log
// line each, an interrupt that lets running updates finish and starts no new ones, a second one
// that stops them without starting the firmware, and one output line per event off a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/Simulation.h"
#include "cli/Station.h"
#include "tests/support/ScopedTempDir.h"

namespace padwright::cli {
namespace {

using testsupport::ScopedTempDir;

struct StationRun {
  int code = -1;
  std::string out;
  std::vector<nlohmann::json> log;
};

std::vector<nlohmann::json> ReadLog(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class StationTest : public ::testing::Test {
 protected:
  StationTest() : dir_("cli_station") { pad_.SetPadReturn(GamepadIdentity()); }

  StationRun Run(StationOptions options) {
    options.logPath = dir_.File("station.jsonl");
    options.refreshMs = 50;
    testing::CapturedConsole console(false);
    StationRun run;
    run.code = RunStation(
        pad_, [this] { return std::make_unique<SimulatedWaiter>(pad_); }, console.console, options,
        control_);
    run.out = console.out.str();
    run.log = ReadLog(options.logPath);
    return run;
  }

  sim::SimulatedPad pad_{sim::ClockMode::RealTime};
  StationControl control_;
  ScopedTempDir dir_;
};

TEST_F(StationTest, ThreeLoadersAtOnceOneFailingWriteThreeLogLines) {
  std::map<std::string, std::string> expected;  // port -> result
  for (std::uint8_t version : {38, 39, 38}) {
    sim::LoaderConfig config;
    config.version = version;
    const sim::DeviceKey key = pad_.PlugLoader(config);
    expected[pad_.Device(key)->path] = version == 39 ? "connect-failed" : "success";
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
      EXPECT_EQ(expected[device.path], "connect-failed") << device.path;
    }
  }
}

TEST_F(StationTest, OffATerminalEachEventIsOneLine) {
  sim::LoaderConfig refused;
  refused.version = 39;
  const std::string good = pad_.Device(pad_.PlugLoader())->path;
  const std::string bad = pad_.Device(pad_.PlugLoader(refused))->path;
  StationOptions options;
  options.count = 2;
  const StationRun run = Run(options);

  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no terminal control off a terminal";
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  // The good pad: arrived, connected and writing, verified and waiting, success.
  EXPECT_EQ(count(good + ": "), 4) << run.out;
  EXPECT_EQ(count(good + ": success [done 1, failed "), 1) << run.out;
  // The refused one: arrived, failed.
  EXPECT_EQ(count(bad + ": "), 2) << run.out;
  EXPECT_EQ(count(bad + ": connect-failed: loader version 39 refused"), 1) << run.out;
  EXPECT_EQ(lines.size(), 4u + 2u + 2u) << run.out;  // and the station's first and last line
  EXPECT_EQ(lines.back(), "station: stopped [done 1, failed 1, running 0]");
}

TEST_F(StationTest, AnInterruptFinishesRunningUpdatesAndStartsNoNewOnes) {
  const sim::DeviceKey first = pad_.PlugLoader();
  const sim::DeviceKey second = pad_.PlugLoader();
  // Ctrl-C while both are written; then a third pad is plugged in.
  pad_.At(800, [this] { control_.Interrupt(); });
  sim::DeviceKey late = 0;
  pad_.At(1000, [this, &late] { late = pad_.PlugLoader(); });
  const StationRun run = Run({});

  EXPECT_EQ(run.code, kExitSuccess) << run.out;
  ASSERT_EQ(run.log.size(), 2u) << run.out;
  for (const nlohmann::json& line : run.log) EXPECT_EQ(line["result"], "success") << line;
  EXPECT_EQ(pad_.Device(first)->present, false);
  EXPECT_EQ(pad_.Device(second)->present, false);
  ASSERT_NE(late, 0u);
  EXPECT_TRUE(pad_.Device(late)->present);
  EXPECT_EQ(pad_.LoaderKey(), late);
  EXPECT_EQ(pad_.loader()->requestsHandled(), 0u) << "no update starts after the interrupt";
  EXPECT_EQ(run.out.find(pad_.Device(late)->path + ": "), std::string::npos) << run.out;
}

TEST_F(StationTest, ASecondInterruptStopsAtTheNextChunkWithoutStartingTheFirmware) {
  const sim::DeviceKey key = pad_.PlugLoader();
  pad_.At(700, [this] { control_.Interrupt(); });
  pad_.At(900, [this] { control_.Interrupt(); });
  const StationRun run = Run({});

  EXPECT_EQ(run.code, kExitInterrupted) << run.out;
  ASSERT_EQ(run.log.size(), 1u);
  const nlohmann::json& line = run.log.front();
  EXPECT_EQ(line["result"], "programming-failed");
  EXPECT_EQ(line["failure"]["phase"], "chunk");
  EXPECT_EQ(line["failure"]["cause"], "stopped");
  const sim::EmulatedLoader* loader = pad_.loader();
  ASSERT_NE(loader, nullptr);
  EXPECT_FALSE(loader->runRequested()) << "the session ends without RunAprom";
  EXPECT_TRUE(pad_.Device(key)->present) << "the pad stays in ISP mode for the next try";
  EXPECT_GT(loader->programmedBytes(), 0u);
  EXPECT_LT(loader->programmedBytes(), loader->programSize());
}

TEST(StationKeysTest, BenchScenarioNames) {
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
