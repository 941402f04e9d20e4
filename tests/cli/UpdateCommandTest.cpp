// The update command on the simulated pad's virtual clock: every scenario's exit code and JSON
// result, the early judgement, the settle deadline, waiting for the loader, progress output.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/Commands.h"
#include "cli/FirmwareFile.h"
#include "firmware/FirmwareImage.h"
#include "isp/FailureAdvice.h"
#include "isp/IspPacket.h"
#include "sim/Scenarios.h"
#include "tests/support/PrintByName.h"
#include "tests/support/ScopedTempDir.h"

namespace padwright::cli {
namespace {

using testing::CapturedConsole;
using testing::JsonUpdate;
using testing::Outcome;
using testing::Update;
using testing::VirtualSimulation;

// Signed because it feeds the int bounds of SettleCase, one of which subtracts 5 from it and
// another adds 20.
constexpr int kPadReturnMs = static_cast<int>(sim::kDefaultPadReturnMs);

// One row of the scenario table. The scenario and the edition together also form the test's name,
// so no two rows may share both: "success" appears twice and is told apart by "second" and
// "third".
struct ScenarioCase {
  const char* scenario;
  // Has to be a name FindEdition knows, since the test dereferences the result without a check.
  const char* edition;
  int code;
  const char* result;
  const char* reasonPart;  // must appear in the reason and the message; "" on success
  bool runAprom;           // the loader was told to start the firmware
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages in
// place of a dump of the struct's bytes. It therefore has to stay in the namespace of
// ScenarioCase.
void PrintTo(const ScenarioCase& c, std::ostream* os) {
  *os << c.scenario << "/" << c.edition;
}

class UpdateScenarioTest : public ::testing::TestWithParam<ScenarioCase> {};

// Runs one whole update per row on a simulation of its own, so nothing carries over between rows,
// then compares the returned code, the JSON and the state of the simulated pad with the row.
TEST_P(UpdateScenarioTest, ExitCodeAndJsonResult) {
  const ScenarioCase& c = GetParam();
  const EditionProfile& edition = *FindEdition(c.edition);
  Simulation simulation = VirtualSimulation(c.scenario, edition);
  const Outcome outcome = Update(simulation, JsonUpdate(c.edition));
  // A const JSON object: operator[] on a key that is absent is undefined there, not a null result.
  // Keys that a run may leave out are asked for with contains, or read only in the branch where
  // they must exist.
  const nlohmann::json& json = outcome.json;

  EXPECT_EQ(outcome.code, c.code);
  // The exit code appears twice, as the command's return value and inside the JSON. Both are held
  // to the same row, so a caller may rely on either.
  EXPECT_EQ(json["exitCode"], c.code);
  EXPECT_EQ(json["command"], "update");
  EXPECT_EQ(json["result"], c.result);
  EXPECT_EQ(json["edition"], c.edition);
  const std::string message = json["message"];
  if (c.code == kExitSuccess) {
    EXPECT_EQ(message, "Update successful.");
    EXPECT_FALSE(json.contains("reason"));
  } else {
    // rfind with position 0 can match only at the very start, which makes this a prefix test and
    // not a search through the whole message.
    EXPECT_EQ(message.rfind("Update failed: ", 0), 0u) << message;
    EXPECT_NE(json["reason"].get<std::string>().find(c.reasonPart), std::string::npos)
        << json["reason"];
    EXPECT_NE(message.find(c.reasonPart), std::string::npos) << message;
  }
  const sim::EmulatedLoader* loader = simulation.pad().loader();
  // The pad may have no loader to hand out, and then the row's runAprom has nothing to be compared
  // with and is not checked.
  if (loader != nullptr) {
    EXPECT_EQ(loader->runRequested(), c.runAprom);
  }
  EXPECT_EQ(simulation.pad().openConnections(), 0u) << "every handle is closed at the end";
}

// The flag at the end of each row separates two kinds of failure. A refused version or a pulled
// pad ends before the firmware is started (false), while both pad-not-back rows have written the
// image and started it (true), and only the return of the pad is missing.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, UpdateScenarioTest,
    ::testing::Values(ScenarioCase{"success", "second", kExitSuccess, "success", "", true},
                      ScenarioCase{"success", "third", kExitSuccess, "success", "", true},
                      ScenarioCase{"v34", "second", kExitSuccess, "success", "", true},
                      ScenarioCase{"damaged", "second", kExitSuccess, "success", "", true},
                      ScenarioCase{"v39", "second", kExitConnectFailed, "connect-failed",
                                   "loader version 39 refused", false},
                      ScenarioCase{"unplug", "second", kExitProgramFailed, "programming-failed",
                                   "programming stopped after", false},
                      ScenarioCase{"no-return", "second", kExitPadNotBack, "pad-not-back",
                                   "did not come back within 30.0 s", true},
                      ScenarioCase{"no-loader", "second", kExitNoLoader, "no-loader",
                                   "no ISP loader found", false},
                      ScenarioCase{"two-loaders", "second", kExitUsage, "several-loaders",
                                   "2 loaders are plugged in: 1-1 (", false},
                      ScenarioCase{"pad-elsewhere", "second", kExitPadNotBack, "pad-not-back",
                                   "did not come back within 30.0 s on USB port 1-2", true}),
    [](const ::testing::TestParamInfo<ScenarioCase>& param) {
      // GoogleTest does not accept a dash in a parameter name, so "no-return" with "second"
      // becomes "no_return_second".
      std::string name = std::string(param.param.scenario) + "_" + param.param.edition;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// A failed write says whether anything reached the pad, and its advice is the one table's, in
// the JSON and at the end of the message alike.
TEST(UpdateCommandTest, TheFailureSaysWhetherAnythingWasWritten) {
  // The request the loader leaves unanswered, the words the reason must then hold, and the count
  // of bytes the JSON must report for it.
  struct Case {
    sim::FaultTarget silentRequest;
    const char* reasonPart;
    std::uint32_t bytesSent;
  };
  // Both silences come after a successful connect, which is why the expected code is
  // kExitProgramFailed and not kExitConnectFailed. The first hits a SyncPacketNumber before any
  // data has gone out, so the count is 0; the second hits a chunk, and the count is 216.
  for (const Case& c : {Case{sim::FaultTarget::Command(kCmdSyncPacketNumber, 3),
                             "before any of the 69504 bytes was written", 0},
                        Case{sim::FaultTarget::Chunk(3), "after 216 of 69504 bytes", 216}}) {
    SCOPED_TRACE(c.reasonPart);
    Simulation simulation = VirtualSimulation("success", SecondEdition());
    // The fault has to be in place before Update, which plays the whole run through before it
    // returns.
    simulation.pad().AddFault(sim::FaultKind::NoReply, c.silentRequest);
    const Outcome outcome = Update(simulation, JsonUpdate());
    EXPECT_EQ(outcome.code, kExitProgramFailed);
    const std::string reason = outcome.json["reason"];
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
    EXPECT_EQ(outcome.json["bytesSent"], c.bytesSent);
    // Only the cause is filled in, as the expected advice for a missing reply hangs on nothing
    // else here. Taking the text from AdviceFor, not from a literal, lets the table be reworded
    // without touching this test.
    UpdateFailure failure;
    failure.cause = FailureCause::Timeout;
    const std::string advice = AdviceFor(failure).advice;
    EXPECT_EQ(outcome.json["advice"], advice);
    const std::string message = outcome.json["message"];
    EXPECT_TRUE(message.ends_with(advice)) << message;
  }
}

TEST(UpdateCommandTest, SuccessReportsWhatWasWrittenAndLeavesTheImageInFlash) {
  for (const char* name : {"second", "third"}) {
    SCOPED_TRACE(name);
    const EditionProfile& edition = *FindEdition(name);
    Simulation simulation = VirtualSimulation("success", edition);
    const nlohmann::json json = Update(simulation, JsonUpdate(name)).json;

    // The expected start and size come from loading the edition's hex text again here, so they are
    // not taken from the report under test. An image that fails to load ends the test, since the
    // values read from it would mean nothing.
    FirmwareImage image;
    ASSERT_TRUE(image.Load(SplitLines(edition.hexText)));
    EXPECT_EQ(json["image"]["start"], image.startAddress());
    EXPECT_EQ(json["image"]["size"], image.size());
    EXPECT_EQ(json["bytesSent"], image.size());
    EXPECT_EQ(json["checksum"]["reported"], edition.expectedChecksum);
    EXPECT_EQ(json["checksum"]["expected"], edition.expectedChecksum);
    EXPECT_EQ(json["loader"]["version"], 38);
    // Compared with a default LoaderConfig, so the test follows if the simulated loader's default
    // device ID changes.
    EXPECT_EQ(json["loader"]["deviceId"], sim::LoaderConfig{}.deviceId);
    EXPECT_TRUE(json["verdict"]);
    EXPECT_TRUE(json["loaderGone"]);
    EXPECT_TRUE(json["padBack"]);
    // Only a plain image can be compared byte by byte. An enciphering loader stores the deciphered
    // bytes, which differ from those in the hex file; for that edition the checksum is the
    // evidence.
    if (!edition.enciphered) {
      const auto flash =
          simulation.pad().loader()->aprom().subspan(image.startAddress(), image.size());
      // The flash view was cut to image.size() bytes at the image's start address, so the
      // three-iterator form of std::equal reads exactly the image's bytes and not past them. Flash
      // outside the image is not looked at.
      EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.bytes().begin()));
    }
  }
}

TEST(UpdateCommandTest, FailuresTellTheLoaderVersionAndTheBytesThatWentOut) {
  {
    Simulation simulation = VirtualSimulation("v39", SecondEdition());
    const nlohmann::json json = Update(simulation, JsonUpdate()).json;
    // The version is known although the connect was refused, because the refusal is based on it.
    // The device ID belongs to a later step and is therefore missing from the same object.
    EXPECT_EQ(json["loader"]["version"], 39);
    EXPECT_FALSE(json["loader"].contains("deviceId")) << "refused before it was asked";
    EXPECT_FALSE(json.contains("image")) << "nothing is programmed after a refused connect";
    EXPECT_EQ(simulation.pad().loader()->programmedBytes(), 0u);
    EXPECT_TRUE(simulation.pad().LoaderKey().has_value()) << "no RunAprom: the loader stays";
  }
  {
    Simulation simulation = VirtualSimulation("unplug", SecondEdition());
    const nlohmann::json json = Update(simulation, JsonUpdate()).json;
    EXPECT_FALSE(json["verdict"]);
    const std::uint32_t sent = json["bytesSent"];
    // Strict bounds on both sides: the pad is pulled in the middle of the image, neither before
    // the first byte nor after the last.
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, json["image"]["size"].get<std::uint32_t>());
    // Ties the sentence to the number: with bytesSent at 216 the reason would have to contain "216
    // of".
    EXPECT_NE(json["reason"].get<std::string>().find(std::to_string(sent) + " of"),
              std::string::npos);
    // The key is present but null: the run ended before the loader reported a sum, and that is
    // different from a sum of 0.
    EXPECT_TRUE(json["checksum"]["reported"].is_null());
    EXPECT_FALSE(json.contains("padBack")) << "no judgement wait once the verdict is false";
  }
}

TEST(UpdateCommandTest, AWrongChecksumIsReportedWithBothValues) {
  // The second edition's image under a third-edition (enciphering) loader: every byte lands
  // deciphered in flash, so the loader's checksum cannot match.
  Simulation simulation(sim::ClockMode::Virtual, "no-loader", SecondEdition(), GamepadIdentity(),
                        false);
  sim::LoaderConfig config;
  config.enciphered = true;
  // The scenario "no-loader" leaves the bus empty, so this specially configured loader is the only
  // one. With a second one plugged in, the update would end as several-loaders before writing
  // anything.
  simulation.pad().PlugLoader(config);
  const Outcome outcome = Update(simulation, JsonUpdate());
  // Stops the test on any other outcome, because the next line converts the reported checksum to a
  // number and a null there would throw.
  ASSERT_EQ(outcome.code, kExitProgramFailed);
  const std::uint16_t reported = outcome.json["checksum"]["reported"];
  EXPECT_NE(reported, SecondEdition().expectedChecksum);
  // The reported value is taken from the run and not fixed here; what counts is that the reason
  // repeats it in four upper-case hex digits, padded with zeros. The full text is 41 characters,
  // so it fits the buffer with its terminator.
  char expected[80];
  std::snprintf(expected, sizeof expected, "checksum 0x%04X reported, expected 0x838B", reported);
  EXPECT_EQ(outcome.json["reason"], expected);
}

// A --checksum that the loader's sum does not match: the advice is to check the value given,
// not to replug the pad, which cannot change what the loader computes. The same image with its
// own Sum16 goes through.
TEST(UpdateCommandTest, AWrongChecksumGivenIsSaidToBeTheValueToCheck) {
  const testsupport::ScopedTempDir dir("cli_checksum");
  const std::string path = dir.File("second.hex");
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // on disk before LoadFirmwareFile opens it.
  std::ofstream(path) << SecondEdition().hexText;
  // First a value the image does not sum to, then the image's own. The explicit std::uint16_t
  // keeps both elements of the list the same type, which the range-for needs to deduce it.
  for (const std::uint16_t given : {std::uint16_t{0x1234}, SecondEdition().expectedChecksum}) {
    SCOPED_TRACE(given);
    const FirmwareFileResult loaded = LoadFirmwareFile({path, given, false});
    ASSERT_TRUE(loaded) << loaded.reason;
    Simulation simulation = VirtualSimulation("success", SecondEdition());
    UpdateOptions options = JsonUpdate();
    // A raw pointer into loaded, which keeps the file. loaded has to outlive the call to Update,
    // and does so because it is declared in the same turn of the loop.
    options.firmware = loaded.file.get();
    const Outcome outcome = Update(simulation, options);
    // The control run: the same file and the same path through the code with the right sum must
    // succeed, so the failure of the other turn comes from the value alone.
    if (given == SecondEdition().expectedChecksum) {
      EXPECT_EQ(outcome.code, kExitSuccess) << outcome.out;
      continue;
    }
    ASSERT_EQ(outcome.code, kExitProgramFailed) << outcome.out;
    const std::string advice = outcome.json["advice"];
    EXPECT_EQ(advice,
              "The checksum given with --checksum (0x1234) does not match the 0x838B the loader "
              "computed for what it wrote: check the value given, then run the update again "
              "with the right one.");
    // The general advice to replug must be gone from the message altogether, not just followed by
    // the better one.
    EXPECT_EQ(outcome.json["message"].get<std::string>().find("Unplug"), std::string::npos);
  }
}

// A trace that cannot be written: the pad's result stands and the lost trace is told; a success
// then exits 1, a failure keeps its own exit code and says it failed.
TEST(UpdateCommandTest, AnUnwritableTraceIsToldAndOnlyASuccessBecomesAnError) {
  // Each row pairs a scenario with the code that must survive the lost trace. For "success" the
  // code turns into kExitError; "v39" keeps kExitConnectFailed, as the pad's own failure matters
  // more to the caller.
  const struct {
    const char* scenario;
    int code;
    const char* messageStart;
  } cases[] = {
      {"success", kExitError, "Update successful, but cannot write the trace /dev/full"},
      {"v39", kExitConnectFailed, "Update failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Simulation simulation = VirtualSimulation(c.scenario, SecondEdition());
    UpdateOptions options = JsonUpdate();
    // On Linux this device opens normally and fails each write as if the disk were full. The run
    // therefore gets under way and the error shows up only when the trace is written, unlike a
    // path that cannot be opened, which stops the command before it sends anything.
    options.tracePath = "/dev/full";
    const Outcome outcome = Update(simulation, options);
    EXPECT_EQ(outcome.code, c.code) << outcome.out;
    EXPECT_EQ(outcome.json["message"].get<std::string>().rfind(c.messageStart, 0), 0u)
        << outcome.out;
    // Looked for in both rows: a failed update must not hide that its trace was lost as well.
    EXPECT_NE(outcome.json["trace"]["error"].get<std::string>().find("cannot write the trace"),
              std::string::npos)
        << outcome.out;
  }
}

// Why a connect failed, told from how far the sequence got.
using testsupport::PrintTo;

// One way for the connect to fail. A count of 0 means that no fault is injected, and then fault
// and request are not used.
struct ConnectCase {
  const char* name;
  sim::FaultKind fault;
  sim::FaultTarget request;
  std::uint32_t count;
  // Zero makes the connect fail by itself. The other rows give a non-zero ID, so that the injected
  // fault is the only thing wrong with their loader.
  std::uint32_t deviceId;
  const char* reason;
};

class ConnectFailureTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectFailureTest, TheReasonNamesTheStep) {
  const ConnectCase& c = GetParam();
  Simulation simulation(sim::ClockMode::Virtual, "no-loader", SecondEdition(), GamepadIdentity(),
                        false);
  sim::LoaderConfig config;
  config.deviceId = c.deviceId;
  simulation.pad().PlugLoader(config);
  // Skipped for "device_id_zero", whose loader answers normally and is turned down for the ID it
  // reports.
  if (c.count > 0) simulation.pad().AddFault(c.fault, c.request, c.count);
  const Outcome outcome = Update(simulation, JsonUpdate());
  EXPECT_EQ(outcome.code, kExitConnectFailed);
  // The whole sentence is compared, not a part of it, so the step named at its start has to be the
  // one that failed: a wrong echo to ReadConfig must not be reported under GetVersion.
  EXPECT_EQ(outcome.json["reason"], c.reason);
  // Dereferenced for the row "pulled" too, so the simulated pad has to go on handing out its
  // loader after the fault has taken it off the bus.
  EXPECT_FALSE(simulation.pad().loader()->runRequested());
}

// The rows break the connect at different steps: the sync, the version, the device ID and the
// configuration. "pulled" and "silent" also keep two causes apart, a loader that cannot be reached
// and one that is there but does not answer in time.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectFailureTest,
    ::testing::Values(ConnectCase{"silent", sim::FaultKind::NoReply,
                                  sim::FaultTarget::Command(kCmdSyncPacketNumber), 3, 0x00235100,
                                  "SyncPacketNumber failed: no reply from the loader in time"},
                      ConnectCase{"short_version", sim::FaultKind::ShortReply,
                                  sim::FaultTarget::Command(kCmdGetVersion), 1, 0x00235100,
                                  "GetVersion failed: a short reply from the loader"},
                      ConnectCase{"device_id_zero", sim::FaultKind::NoReply, 0, 0, 0,
                                  "the loader reported device ID 0"},
                      ConnectCase{"config_echo", sim::FaultKind::WrongEcho,
                                  sim::FaultTarget::Command(kCmdReadConfig), 1, 0x00235100,
                                  "ReadConfig failed: a reply with a wrong checksum echo"},
                      ConnectCase{
                          "pulled", sim::FaultKind::Unplug,
                          sim::FaultTarget::Command(kCmdGetDeviceId), 1, 0x00235100,
                          "GetDeviceId failed: the loader could not be reached (unplugged?)"}),
    [](const ::testing::TestParamInfo<ConnectCase>& param) { return param.param.name; });

// The failure object carries the engine's account: the step, the cause and its details.
TEST(UpdateCommandTest, TheFailureObjectTellsThePhaseTheCauseAndItsDetails) {
  {
    Simulation simulation = VirtualSimulation("success", SecondEdition());
    // On success the key is left out entirely and not set to null, so its presence alone tells a
    // reader of the JSON that the update failed.
    EXPECT_FALSE(Update(simulation, JsonUpdate()).json.contains("failure"));
  }
  {
    Simulation simulation = VirtualSimulation("v39", SecondEdition());
    // Copied and not bound as a reference: operator[] returns a reference into the Outcome, a
    // temporary that is gone at the end of this statement.
    const nlohmann::json failure = Update(simulation, JsonUpdate()).json["failure"];
    EXPECT_EQ(failure["phase"], "version");
    EXPECT_EQ(failure["cause"], "version-refused");
    EXPECT_EQ(failure["version"], 39);
    EXPECT_FALSE(failure.contains("bytesWritten")) << "nothing is written in the connect";
  }
  {
    Simulation simulation = VirtualSimulation("unplug", SecondEdition());
    const nlohmann::json json = Update(simulation, JsonUpdate()).json;
    // A reference is fine here, because json is a named copy that lives to the end of the block.
    const nlohmann::json& failure = json["failure"];
    EXPECT_EQ(failure["phase"], "chunk");
    EXPECT_EQ(failure["bytesWritten"], json["bytesSent"]);
    const std::size_t chunk = failure["chunk"];
    const std::size_t chunks = failure["chunks"];
    EXPECT_GT(chunk, 0u);
    EXPECT_LT(chunk, chunks);
    // The first chunk carries a different amount of data from those after it, so the count is not
    // a plain multiple. With chunk at 2, bytesWritten has to be kFirstChunkSize plus twice
    // kDataSize.
    EXPECT_EQ(failure["bytesWritten"].get<std::size_t>(), kFirstChunkSize + chunk * kDataSize);
  }
  {
    Simulation simulation(sim::ClockMode::Virtual, "no-loader", SecondEdition(), GamepadIdentity(),
                          false);
    sim::LoaderConfig config;
    config.enciphered = true;
    simulation.pad().PlugLoader(config);
    const nlohmann::json json = Update(simulation, JsonUpdate()).json;
    const nlohmann::json& failure = json["failure"];
    EXPECT_EQ(failure["phase"], "checksum");
    EXPECT_EQ(failure["cause"], "checksum-mismatch");
    EXPECT_EQ(failure["got"], json["checksum"]["reported"]);
    EXPECT_EQ(failure["expected"], SecondEdition().expectedChecksum);
    // A mismatch shows only once the whole image has been sent, so the count of bytes is the full
    // size although the run failed.
    EXPECT_EQ(failure["bytesWritten"], json["image"]["size"]);
  }
}

// The judgement comes as soon as the pad is back, and at the latest at the settle deadline.
struct SettleCase {
  // One deadline and the window in which the judgement must fall. A window and not a single value,
  // because the run looks at the bus in steps and may notice a change slightly after it happened.
  const char* scenario;
  Milliseconds settleMs;
  int code;
  int minSettleMs;  // bounds of the time from the end of the run to the judgement
  int maxSettleMs;
};

void PrintTo(const SettleCase& c, std::ostream* os) {
  *os << c.scenario << " settling " << c.settleMs << " ms";
}

// A loader that is still there when the judgement first looks has stayed in update mode: said
// by its own name, at the first look, however long the deadline for the pad.
TEST(UpdateCommandTest, ALoaderThatStaysIsToldByItsOwnNameAtTheFirstLook) {
  Simulation simulation = VirtualSimulation("success", SecondEdition());
  // What comes back on the loader's port after RunAprom is a loader again.
  simulation.pad().SetPadReturn({LoaderVid, LoaderPid}, 100);
  const Outcome outcome = Update(simulation, JsonUpdate());
  EXPECT_EQ(outcome.code, kExitPadNotBack);
  EXPECT_EQ(outcome.json["failure"]["phase"], "judgement");
  EXPECT_EQ(outcome.json["failure"]["cause"], "loader-stayed");
  // Equal to the time of the first look and not to the deadline. The loader is back 100 ms after
  // the start of the firmware, long before that look, and waiting further would not change the
  // verdict.
  EXPECT_EQ(outcome.json["settleMs"], kJudgementFirstLookMs);
  const std::string reason = outcome.json["reason"];
  EXPECT_NE(reason.find("the loader is still on the bus after 5.0 s"), std::string::npos) << reason;
}

class SettleTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleTest, JudgedAtTheRightMoment) {
  const SettleCase& c = GetParam();
  Simulation simulation = VirtualSimulation(c.scenario, SecondEdition());
  UpdateOptions options = JsonUpdate();
  // Replaces the default deadline for this run only; the scenario decides when, if at all, the pad
  // returns.
  options.settleMs = c.settleMs;
  const Outcome outcome = Update(simulation, options);
  EXPECT_EQ(outcome.code, c.code);
  const int settled = outcome.json["settleMs"];
  EXPECT_GE(settled, c.minSettleMs);
  EXPECT_LE(settled, c.maxSettleMs);
}

// With the pad back after 1500 ms, the first row accepts 1495 to 1520 ms. The rows with 500 and 0
// ms show that a deadline earlier than the first look for a stayed loader is still kept, and that
// 0 means judging at once and not waiting without limit.
INSTANTIATE_TEST_SUITE_P(
    Deadlines, SettleTest,
    ::testing::Values(
        // The pad is back 1.5 s after RunAprom: judged then, well before the 30 s deadline.
        SettleCase{"success", kDefaultSettleMs, kExitSuccess, kPadReturnMs - 5, kPadReturnMs + 20},
        // A deadline shorter than the pad takes: the pad is not back yet.
        SettleCase{"success", 1000, kExitPadNotBack, 1000, 1001},
        // The pad never returns: judged exactly at the deadline.
        SettleCase{"no-return", kDefaultSettleMs, kExitPadNotBack, kPadReturnDeadlineMs,
                   kPadReturnDeadlineMs + 1},
        SettleCase{"no-return", 500, kExitPadNotBack, 500, 501},
        SettleCase{"no-return", 0, kExitPadNotBack, 0, 1}),
    [](const ::testing::TestParamInfo<SettleCase>& param) {
      // The deadline is part of the name because "no-return" has several rows: the one with 500 ms
      // becomes "no_return_Settle500ms".
      std::string name = std::string(param.param.scenario) + "_Settle" +
                         std::to_string(param.param.settleMs) + "ms";
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(UpdateCommandTest, WaitFollowsTheLoaderArrivalWithoutSpinning) {
  Simulation simulation = VirtualSimulation("success", SecondEdition(), /*loaderLater=*/true);
  UpdateOptions options = JsonUpdate();
  options.wait = true;
  const Outcome outcome = Update(simulation, options);
  EXPECT_EQ(outcome.code, kExitSuccess);
  EXPECT_NE(outcome.err.find("Waiting for the loader"), std::string::npos);
  const std::vector<sim::TraceEntry> trace = simulation.pad().trace();
  // Ends the test on an empty trace, since front() on an empty vector is undefined.
  ASSERT_FALSE(trace.empty());
  // The trace counts in microseconds and the delay in milliseconds. Widening the delay first makes
  // the multiplication a 64-bit one. No request may be older than the loader's arrival.
  EXPECT_GE(trace.front().timeUs, std::uint64_t{kLoaderArrivalDelayMs} * 1000);
  // A scan per device event, not per loop turn: two waits, a handful of looks in all.
  EXPECT_LE(simulation.pad().enumerationCount(), 10u);
}

TEST(UpdateCommandTest, WithoutWaitAnAbsentLoaderEndsAtOnce) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    Simulation simulation = VirtualSimulation("no-loader", SecondEdition());
    UpdateOptions options = JsonUpdate();
    options.wait = wait;  // with nothing scheduled nothing can arrive, so --wait ends too
    const Outcome outcome = Update(simulation, options);
    EXPECT_EQ(outcome.code, kExitNoLoader);
    // The virtual clock has not moved at all, so neither run waited, not even the one with wait
    // set.
    EXPECT_EQ(simulation.pad().Now(), 0u);
  }
  // The loader comes later but nobody waits for it.
  Simulation simulation = VirtualSimulation("success", SecondEdition(), /*loaderLater=*/true);
  // The counterpart of the test with wait set: the arrival is scheduled, but without the option
  // the command looks once and gives up.
  EXPECT_EQ(Update(simulation, JsonUpdate()).code, kExitNoLoader);
}

TEST(UpdateCommandTest, PlainProgressLinesEveryTenPercentOnStderrAndOneResultLineOnStdout) {
  // "damaged" has chunks sent again, which makes it the harder case for these lines: a tenth that
  // is passed twice must still be printed once.
  Simulation simulation = VirtualSimulation("damaged", SecondEdition());
  UpdateOptions options;
  const Outcome outcome = Update(simulation, options, /*terminal=*/false);
  EXPECT_EQ(outcome.code, kExitSuccess);
  EXPECT_EQ(outcome.out, "Update successful.\n");
  std::vector<std::string> progress;
  std::istringstream in(outcome.err);
  for (std::string line; std::getline(in, line);) {
    // A carriage return would mean that the bar is drawn into a log or a pipe.
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // Other messages share stderr with the progress, so only the lines with this prefix are
    // collected.
    if (line.rfind("progress ", 0) == 0) progress.push_back(line);
  }
  const std::vector<std::string> expected{"progress 0%",  "progress 10%", "progress 20%",
                                          "progress 30%", "progress 40%", "progress 50%",
                                          "progress 60%", "progress 70%", "progress 80%",
                                          "progress 90%", "progress 100%"};
  // Equality of the whole lists demands each step exactly once and in order; a missing, repeated
  // or late step fails.
  EXPECT_EQ(progress, expected);
  // Written and verified is 100%: the line comes before the wait for the pad is told.
  const std::size_t full = outcome.err.find("progress 100%");
  const std::size_t waiting = outcome.err.find("Programmed and verified; waiting for the pad");
  // Checked first because npos is the largest value: without the waiting message, the comparison
  // below would hold for any position of the 100% line.
  ASSERT_NE(waiting, std::string::npos) << outcome.err;
  EXPECT_LT(full, waiting) << outcome.err;
}

TEST(UpdateCommandTest, ABarOnATerminalAndOnlyJsonOnStdoutWithJson) {
  {
    Simulation simulation = VirtualSimulation("success", SecondEdition());
    const Outcome outcome = Update(simulation, UpdateOptions{}, /*terminal=*/true);
    EXPECT_NE(outcome.err.find("\rUpdating [" + std::string(40, '#') + "] 100%"),
              std::string::npos);
    // The bar has 40 cells, so at 50% it shows 20 marks and 20 dots. The percentage is set
    // right-aligned in three places, hence two spaces before 50 and one before 100.
    EXPECT_NE(outcome.err.find("\rUpdating [####################....................]  50%"),
              std::string::npos);
    EXPECT_EQ(outcome.err.find("progress "), std::string::npos);
    EXPECT_EQ(outcome.out, "Update successful.\n");
  }
  {
    Simulation simulation = VirtualSimulation("success", SecondEdition());
    const Outcome outcome = Update(simulation, JsonUpdate(), /*terminal=*/false);
    EXPECT_TRUE(outcome.json.is_object());  // stdout parsed as a single JSON value
    // JSON on stdout does not silence the progress, which still goes to stderr.
    EXPECT_NE(outcome.err.find("progress 100%"), std::string::npos);
  }
}

// Every drawing of the bar, as the terminal shows it: the text after each carriage return, the
// erase-to-end-of-line sequence dropped.
std::vector<std::string> BarDrawings(const std::string& err) {
  std::vector<std::string> drawings;
  std::size_t at = 0;
  // Each turn starts at one carriage return and handles the text up to the next return or newline.
  // For "\rA\x1b[K\rB\n" the result is "A" and "B".
  while ((at = err.find('\r', at)) != std::string::npos) {
    const std::size_t end = err.find_first_of("\r\n", at + 1);
    // When nothing ends the last drawing, npos is passed on as the length, and substr then takes
    // the rest of the string.
    std::string text = err.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    // The sequence is three characters long: escape, bracket and K. Text that follows it is kept,
    // so a message printed after the line was erased can also end up among the drawings.
    if (const std::size_t erase = text.find("\x1b[K"); erase != std::string::npos)
      text.erase(erase, 3);
    // A return followed by nothing but the erase only clears the line and does not count as a
    // drawing.
    if (!text.empty()) drawings.push_back(text);
    // Steps past the return just handled; without this the next search would find the same one for
    // ever.
    at += 1;
  }
  return drawings;
}

// Chunks asked again take the run's count of bytes back; the bar never goes back with it.
TEST(UpdateCommandTest, TheBarNeverStepsBackWhenAChunkIsResent) {
  Simulation simulation = VirtualSimulation("damaged", SecondEdition());
  const Outcome outcome = Update(simulation, UpdateOptions{}, /*terminal=*/true);
  ASSERT_EQ(outcome.code, kExitSuccess);
  // Below any percentage, so that a first drawing at 0% passes the comparison.
  int last = -1;
  std::size_t seen = 0;
  for (const std::string& drawing : BarDrawings(outcome.err)) {
    const std::size_t sign = drawing.find('%');
    if (sign == std::string::npos) continue;
    // Walks back from the percent sign over the digits to where the number starts. If the digits
    // begin the text, as in "100%", the search gives npos, and adding 1 wraps to 0, which is the
    // right start.
    const std::size_t digits = drawing.find_last_not_of("0123456789", sign - 1) + 1;
    const int percent = std::stoi(drawing.substr(digits, sign - digits));
    // Equal values are allowed, since the line may be redrawn, for its clock for instance, without
    // any progress.
    EXPECT_GE(percent, last) << drawing;
    last = percent;
    ++seen;
  }
  // Keeps the test from passing on nothing: with no percentages found, the loop above would have
  // checked nothing.
  EXPECT_GT(seen, 10u) << outcome.err;
  EXPECT_EQ(last, 100);
}

TEST(UpdateCommandTest, TheBarFitsTheTerminalAndTellsTheTimeAndTheSimulation) {
  struct Case {
    const char* name;
    int columns;
    const char* last;  // the final drawing
  };
  // The simulated run takes 4.6 s on the virtual clock: 0:04 at the end.
  const Case cases[] = {
      {"wide", 200, "Updating (simulated) [########################################] 100%  0:04"},
      {"fifty", 50, "Updating (simulated) [###############] 100%  0:04"},
      {"narrow", 40, "Updating 100%  0:04"},
      {"tiny", 20, "100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulation simulation = VirtualSimulation("success", SecondEdition());
    // The console is built by hand because the terminal's width has to be set on it before the
    // run.
    CapturedConsole captured(/*terminal=*/true);
    int columns = c.columns;
    // Holds a reference to the local variable, which therefore has to live until RunUpdate has
    // returned.
    captured.console.columns = [&columns] { return columns; };
    UpdateOptions options;
    // This name is what puts "(simulated)" into the bar and the result line; runs that leave it
    // empty print a plain "Update successful."
    options.simulation = "success";
    const int code = RunUpdate(simulation.pad(), simulation.waiter(), captured.console, options);
    const Outcome outcome = captured.Take(code, false);
    EXPECT_EQ(outcome.code, kExitSuccess);
    EXPECT_EQ(outcome.out, "Update successful (simulated).\n");
    const std::vector<std::string> drawings = BarDrawings(outcome.err);
    ASSERT_FALSE(drawings.empty()) << outcome.err;
    for (const std::string& drawing : drawings) {
      // The collected texts may include messages that are not the bar, and those need not fit the
      // width. Only texts that begin with "Updating" or show a percentage are measured.
      if (drawing.rfind("Updating", 0) != 0 && drawing.find('%') == std::string::npos) continue;
      EXPECT_LT(drawing.size(), static_cast<std::size_t>(c.columns)) << drawing;
    }
    EXPECT_EQ(drawings.back(), c.last);
    EXPECT_EQ(outcome.err.back(), '\n') << "the bar's line is ended";
  }
}

// While the image is written the line tells the time left; while the run waits for the pad its
// clock goes on (a pad that never comes back is waited for five seconds).
TEST(UpdateCommandTest, TheLineTellsTheTimeLeftAndItsClockRunsWhileThePadIsAwaited) {
  Simulation simulation = VirtualSimulation("no-return", SecondEdition());
  CapturedConsole captured(/*terminal=*/true);
  captured.console.columns = [] { return 120; };
  const int code =
      RunUpdate(simulation.pad(), simulation.waiter(), captured.console, UpdateOptions{});
  const Outcome outcome = captured.Take(code, false);
  EXPECT_EQ(outcome.code, kExitPadNotBack);
  const std::vector<std::string> drawings = BarDrawings(outcome.err);
  // True if at least one drawing contains the part, wherever it stands in the line.
  const auto drawn = [&](const std::string& part) {
    return std::any_of(drawings.begin(), drawings.end(),
                       [&](const std::string& d) { return d.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(drawn(" left")) << outcome.err;
  // Programming ends at about 3 s; the wait runs to about 8 s, and each second is drawn (the
  // clock ends the line once no time left is told).
  for (const char* clock : {"  0:05", "  0:06", "  0:07"}) {
    // Each of these seconds has to be the end of some drawing, so the wait for the pad must be
    // broken into steps of a second or less; a single long wait would leave them out.
    EXPECT_TRUE(std::any_of(drawings.begin(), drawings.end(), [&](const std::string& d) {
      return d.ends_with(clock);
    })) << clock;
  }
}

TEST(UpdateCommandTest, QuietPrintsOnlyTheResultAndVerboseEachPhaseWithItsTime) {
  {
    // A terminal on purpose: it is where the bar would normally be drawn, so the empty stderr
    // shows that Quiet overrides it.
    Simulation simulation = VirtualSimulation("success", SecondEdition());
    CapturedConsole captured(/*terminal=*/true);
    captured.console.verbosity = Verbosity::Quiet;
    const int code =
        RunUpdate(simulation.pad(), simulation.waiter(), captured.console, UpdateOptions{});
    const Outcome outcome = captured.Take(code, false);
    EXPECT_EQ(outcome.code, kExitSuccess);
    EXPECT_EQ(outcome.out, "Update successful.\n");
    EXPECT_EQ(outcome.err, "");
  }
  Simulation simulation = VirtualSimulation("success", SecondEdition());
  CapturedConsole captured(/*terminal=*/false);
  captured.console.verbosity = Verbosity::Verbose;
  const int code =
      RunUpdate(simulation.pad(), simulation.waiter(), captured.console, UpdateOptions{});
  const Outcome outcome = captured.Take(code, false);
  EXPECT_EQ(outcome.code, kExitSuccess);
  // The virtual clock makes these durations repeatable, so they can be compared as text. The time
  // of the programming is left open, while 1.5 s for the judgement is the pad's return time.
  for (const char* phase : {"Loader found in 0.0 s", "Connected and identified the loader in 0.1 s",
                            "Programmed and verified 69504 bytes in ", "Judged in 1.5 s"}) {
    EXPECT_NE(outcome.err.find(phase), std::string::npos) << phase << "\n" << outcome.err;
  }
}

TEST(UpdateCommandTest, UsageAndFileErrors) {
  Simulation simulation = VirtualSimulation("success", SecondEdition());
  // No edition has this name, so the command stops at its options. The same simulation can be used
  // again below because nothing was sent to the pad.
  UpdateOptions options = JsonUpdate("fourth");
  EXPECT_EQ(Update(simulation, options).code, kExitUsage);

  options = JsonUpdate();
  // The directory does not exist, so the trace file cannot even be created, and this is noticed
  // before the first request. The count of 0 below covers both runs of this test.
  options.tracePath = ::testing::TempDir() + "no-such-directory/trace.jsonl";
  const Outcome outcome = Update(simulation, options);
  EXPECT_EQ(outcome.code, kExitError);
  EXPECT_EQ(outcome.json["result"], "error");
  EXPECT_EQ(simulation.pad().requestCount(), 0u) << "nothing is sent when the trace fails";
}

}  // namespace
}  // namespace padwright::cli
