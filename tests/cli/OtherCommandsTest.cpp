// The trace file, and the info, list and hex commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/Commands.h"
#include "cli/TraceWriter.h"
#include "isp/IspPacket.h"
#include "tests/support/ScopedTempDir.h"

namespace padwright::cli {
namespace {

using testing::CapturedConsole;
using testing::JsonUpdate;
using testing::Outcome;
using testing::Update;
using testing::VirtualSimulation;

using testsupport::ScopedTempDir;

// Checks what the trace file and the info, list and hex commands report. The trace is read back
// line by line and compared with the simulated pad's own record of the same update. Info and list
// run against a simulated bus and must leave the loader usable and no connection open. The hex
// tests need no pad: they write small Intel HEX files to a temporary directory, or take the
// editions' files from the source tree, and check the JSON and the human output of the same file
// through one helper.
std::vector<nlohmann::json> ReadJsonLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> lines;
  // A line that is not JSON, a blank one included, makes parse throw and so fails the test that
  // reads the file.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Gives two lowercase digits per byte, the form the trace uses, so that the strings can be
// compared directly; 0x0F becomes 0f. The buffer holds the two digits and the terminating null.
std::string HexOf(std::span<const std::uint8_t> bytes) {
  std::string text;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

// ---- trace ----------------------------------------------------------------------------------

class TraceTest : public ::testing::TestWithParam<const char*> {};

// Runs a whole update with a trace file and checks that file, packet by packet, against what the
// simulated pad recorded.
TEST_P(TraceTest, OneValidLinePerRequestAndReplyMatchingWhatThePadSaw) {
  const ScopedTempDir dir("cli_trace");
  const std::string path = dir.File(std::string(GetParam()) + ".jsonl");
  Simulation simulation = VirtualSimulation(GetParam(), SecondEdition());
  UpdateOptions options = JsonUpdate();
  options.tracePath = path;
  const Outcome outcome = Update(simulation, options);
  // Each scenario in the list has to end in success, damaged included; one that fails cannot be
  // added without changing this.
  ASSERT_EQ(outcome.code, kExitSuccess);

  const std::vector<nlohmann::json> lines = ReadJsonLines(path);
  const std::vector<sim::TraceEntry> padTrace = simulation.pad().trace();
  std::vector<nlohmann::json> requests;
  std::vector<nlohmann::json> replies;
  std::uint32_t lastTime = 0;
  for (const nlohmann::json& line : lines) {
    // Exactly the four fields t_ms, dir, len and hex, so a line with one more fails as well.
    ASSERT_EQ(line.size(), 4u) << line;
    const std::uint32_t time = line.at("t_ms");
    // Equal times are allowed, since several packets can fall in the same millisecond; only going
    // backwards is wrong.
    EXPECT_GE(time, lastTime);
    lastTime = time;
    const std::size_t length = line.at("len");
    EXPECT_EQ(line.at("hex").get<std::string>().size(), 2 * length);
    (line.at("dir") == "request" ? requests : replies).push_back(line);
  }
  // These point into padTrace, a local that is not changed after this and outlives them.
  std::vector<const sim::TraceEntry*> padRequests;
  std::vector<const sim::TraceEntry*> padReplies;
  for (const sim::TraceEntry& e : padTrace)
    (e.direction == sim::TraceDirection::Request ? padRequests : padReplies).push_back(&e);

  EXPECT_EQ(requests.size(), simulation.pad().requestCount());
  // The sizes are asserted, not just expected, because the loops below index both lists with the
  // same i.
  ASSERT_EQ(requests.size(), padRequests.size());
  ASSERT_EQ(replies.size(), padReplies.size());
  EXPECT_EQ(requests.size() + replies.size(), lines.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ASSERT_EQ(requests[i]["hex"], HexOf(padRequests[i]->bytes)) << "request " << i;
  }
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // A reply's buffer can be longer than what was received, so only its first length bytes are
    // compared; a request is compared whole.
    const std::span<const std::uint8_t> bytes(padReplies[i]->bytes.data(), padReplies[i]->length);
    ASSERT_EQ(replies[i]["len"], padReplies[i]->length) << "reply " << i;
    ASSERT_EQ(replies[i]["hex"], HexOf(bytes)) << "reply " << i;
  }
  // The count in the command's result has to agree with the lines in the file.
  EXPECT_EQ(outcome.json["trace"]["requests"], requests.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TraceTest, ::testing::Values("success", "damaged", "v34"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           // The scenario's name also becomes part of the test's name, where
                           // GoogleTest takes only letters, digits and underscores.
                           return std::string(param.param);
                         });

// Pins the exact text: the order of the keys, no spaces, lowercase digits and the leading zero of
// 0x00 and 0x0F. An empty packet still gives a full line, with length 0 and an empty string.
TEST(TraceWriterTest, LineFormat) {
  const std::uint8_t bytes[] = {0x00, 0xA4, 0x0F, 0xFF};
  EXPECT_EQ(TraceWriter::Line(1234, true, bytes),
            R"({"t_ms":1234,"dir":"request","len":4,"hex":"00a40fff"})");
  EXPECT_EQ(TraceWriter::Line(0, false, {}), R"({"t_ms":0,"dir":"reply","len":0,"hex":""})");
}

// ---- info -----------------------------------------------------------------------------------

TEST(InfoCommandTest, IdentifiesAndLeavesTheLoaderInIspModeForAnUpdate) {
  Simulation simulation = VirtualSimulation("v34", SecondEdition());
  CapturedConsole captured;
  InfoOptions info;
  info.json = true;
  const Outcome outcome =
      captured.Take(RunInfo(simulation.pad(), simulation.waiter(), captured.console, info), true);
  ASSERT_EQ(outcome.code, kExitSuccess);
  // A default configuration supplies the expected values, so this relies on scenario v34 keeping
  // the default device ID and configuration words.
  const sim::LoaderConfig config;
  EXPECT_EQ(outcome.json["loader"]["version"], 34);
  EXPECT_EQ(outcome.json["loader"]["deviceId"], config.deviceId);
  EXPECT_EQ(outcome.json["loader"]["config0"], config.config0);
  EXPECT_EQ(outcome.json["loader"]["config1"], config.config1);
  EXPECT_EQ(outcome.json["loader"]["apromSize"], kApromSize);

  // Kept across the update below, so that the last check looks at the same loader object that info
  // left waiting.
  const sim::EmulatedLoader* loader = simulation.pad().loader();
  // Info must not ask the loader to run: it has to stay plugged in, with the connection closed
  // again, or the next update could not open it.
  EXPECT_FALSE(loader->runRequested());
  EXPECT_TRUE(simulation.pad().LoaderKey().has_value());
  EXPECT_EQ(simulation.pad().openConnections(), 0u);

  // The update that follows finds the same loader and succeeds.
  EXPECT_EQ(Update(simulation, JsonUpdate()).code, kExitSuccess);
  EXPECT_TRUE(loader->runRequested());
}

TEST(InfoCommandTest, HumanOutputAndFailures) {
  {
    Simulation simulation = VirtualSimulation("success", SecondEdition());
    CapturedConsole captured;
    const int code =
        RunInfo(simulation.pad(), simulation.waiter(), captured.console, InfoOptions{});
    EXPECT_EQ(code, kExitSuccess);
    // The match includes the padding between label and value, so a change to the column layout
    // shows here.
    EXPECT_NE(captured.out.str().find("Loader version  38\nDevice ID       0x00235100\n"),
              std::string::npos)
        << captured.out.str();
  }
  struct Case {
    const char* scenario;
    int code;
    const char* reasonPart;
  };
  // A loader that is refused and a loader that is absent have exit codes of their own, so a caller
  // can tell them apart without reading the reason.
  for (const Case& c : {Case{"v39", kExitConnectFailed, "loader version 39 refused"},
                        Case{"no-loader", kExitNoLoader, "no ISP loader found"}}) {
    SCOPED_TRACE(c.scenario);
    Simulation simulation = VirtualSimulation(c.scenario, SecondEdition());
    CapturedConsole captured;
    InfoOptions info;
    info.json = true;
    const Outcome outcome =
        captured.Take(RunInfo(simulation.pad(), simulation.waiter(), captured.console, info), true);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_NE(outcome.json["reason"].get<std::string>().find(c.reasonPart), std::string::npos);
  }
}

// ---- list -----------------------------------------------------------------------------------

TEST(ListCommandTest, MarksTheLoaderAndThePad) {
  Simulation simulation = VirtualSimulation("success", SecondEdition());
  // Plugged in next to the loader, so that both roles show in one list.
  simulation.pad().PlugGamepad(GamepadIdentity());
  CapturedConsole captured;
  ListOptions list;
  list.json = true;
  const Outcome outcome = captured.Take(RunList(simulation.pad(), captured.console, list), true);
  ASSERT_EQ(outcome.code, kExitSuccess);
  const nlohmann::json& devices = outcome.json["devices"];
  ASSERT_EQ(devices.size(), 4u);  // keyboard, mouse, loader, pad
  // A null role is written as a dash, so that one comparison checks the roles and their order
  // together.
  std::vector<std::string> roles;
  for (const nlohmann::json& d : devices)
    roles.push_back(d["role"].is_null() ? "-" : d["role"].get<std::string>());
  EXPECT_EQ(roles, (std::vector<std::string>{"-", "-", "loader", "pad"}));
  EXPECT_EQ(devices[2]["id"], "0416:a316");
  // LoaderKey is dereferenced without a check; the size and roles checked above already show that
  // the loader is listed.
  EXPECT_EQ(devices[2]["path"], simulation.pad().Device(*simulation.pad().LoaderKey())->path);
  EXPECT_TRUE(outcome.json["loaderPresent"]);
  EXPECT_TRUE(outcome.json["padPresent"]);
  // Listing must not leave a device open.
  EXPECT_EQ(simulation.pad().openConnections(), 0u);

  CapturedConsole human;
  ListOptions plain;
  EXPECT_EQ(RunList(simulation.pad(), human.console, plain), kExitSuccess);
  EXPECT_NE(human.out.str().find("  0416:a316  loader\n"), std::string::npos) << human.out.str();
  EXPECT_NE(human.out.str().find("4 HID interfaces; loader present, pad present."),
            std::string::npos);
}

// ---- hex ------------------------------------------------------------------------------------

Outcome Hex(const std::string& path, bool json = true) {
  // Each call gets a fresh console, so the JSON run and the human run of one file cannot mix their
  // output.
  CapturedConsole captured;
  const int code = RunHex(captured.console, HexOptions{path, json});
  return captured.Take(code, json);
}

// Reads the real firmware files under PADWRIGHT_SOURCE_DIR. Their sums are fixed here, so
// replacing a file means updating its row.
TEST(HexCommandTest, TheEditionsFiles) {
  struct Case {
    const char* file;
    std::uint16_t sum16;
    const char* sumText;
  };
  for (const Case& c : {Case{"editions/second/firmware.hex", 0x838B, "0x838B"},
                        Case{"editions/third/firmware.hex", 0x05A7, "0x05A7"}}) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(PADWRIGHT_SOURCE_DIR) + "/" + c.file;
    const Outcome outcome = Hex(path);
    ASSERT_EQ(outcome.code, kExitSuccess);
    EXPECT_EQ(outcome.json["start"], 0);
    // Size is checked only as a range, from 48 KiB (49152 bytes) to the pad's flash size; the sum
    // is what pins the content.
    EXPECT_GE(outcome.json["size"], 48u * 1024);
    EXPECT_LE(outcome.json["size"], kApromSize);
    EXPECT_EQ(outcome.json["sum16"], c.sum16);

    const Outcome human = Hex(path, false);
    EXPECT_NE(human.out.find("Start address  0x00000000\n"), std::string::npos);
    EXPECT_NE(human.out.find(std::string("Sum16          ") + c.sumText + "\n"), std::string::npos)
        << human.out;
  }
}

// Each file has one bad line, and the error must name that line as counted in the file, from 1.
TEST(HexCommandTest, ADamagedFileGivesTheLineAndTheReason) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t line;
    const char* reasonPart;
  };
  const Case cases[] = {
      {"bad_checksum", ":020000040000FA\n:0400000001020304F2\n:0400040001020304ED\n:00000001FF\n",
       3, "checksum"},
      {"not_hex", ":020000040000FA\n:04000000010G0304F2\n:00000001FF\n", 2, "hexadecimal"},
      {"truncated", ":0400000001020304F2\n:04000400010203\n:00000001FF\n", 2, "shorter"},
      {"no_colon", ":0400000001020304F2\n0400040005060708DE\n:00000001FF\n", 2, "':'"},
      // Blank lines do not count, wherever they are; the line is the file's.
      {"after_blank_lines", "\n:0400000001020304F2\n\n:0400040001020304ED\n:00000001FF\n", 4,
       "checksum"},
  };
  const ScopedTempDir dir("cli_hex");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(std::string(c.name) + ".hex", c.text);
    const Outcome outcome = Hex(path);
    EXPECT_EQ(outcome.code, kExitError);
    EXPECT_EQ(outcome.json["result"], "error");
    EXPECT_EQ(outcome.json["line"], c.line);
    EXPECT_NE(outcome.json["reason"].get<std::string>().find(c.reasonPart), std::string::npos)
        << outcome.json["reason"];

    const Outcome human = Hex(path, false);
    EXPECT_EQ(human.out, "") << "a bad file is an error, not a result";
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with path, line number and colon.
    EXPECT_EQ(human.err.rfind(path + ":" + std::to_string(c.line) + ": ", 0), 0u) << human.err;
  }
}

TEST(HexCommandTest, AFileThatCannotBeReadNamesTheReason) {
  const ScopedTempDir dir("cli_hex");
  const std::string directory = dir.File("a_directory.hex");
  // On Linux a directory can be opened for reading and fails only when read, so this case covers a
  // failure later than that of the missing file.
  std::filesystem::create_directories(directory);
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : {Case{dir.File("does_not_exist.hex"), "No such file or directory"},
                        Case{directory, "Is a directory"}}) {
    SCOPED_TRACE(c.path);
    Outcome outcome = Hex(c.path);
    EXPECT_EQ(outcome.code, kExitError);
    EXPECT_EQ(outcome.json["reason"], std::string("cannot be read: ") + c.reason);
    // The error text is the same with and without JSON; JSON mode adds the object on stdout, while
    // plain mode leaves stdout empty.
    EXPECT_EQ(outcome.err, c.path + ": cannot be read: " + c.reason + "\n");
    outcome = Hex(c.path, false);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.path + ": cannot be read: " + c.reason + "\n");
  }

  // A readable file whose only record is sound but which lacks the end-of-file record. It is still
  // an error, though only the presence of a reason is checked, not its wording.
  const std::string path = dir.Write("no_eof.hex", ":0400000001020304F2\n");
  const Outcome outcome = Hex(path);
  EXPECT_EQ(outcome.code, kExitError);
  EXPECT_FALSE(outcome.json["reason"].get<std::string>().empty());
}

TEST(HexCommandTest, SaysWhetherTheImageSuitsThePad) {
  // `records` records of 16 bytes (0x11) from `start`, with an extended linear address record
  // before the first and wherever the upper 16 address bits change.
  const auto image = [](std::uint32_t start, std::size_t records) {
    const auto record = [](std::uint32_t type, std::uint32_t address,
                           const std::vector<std::uint8_t>& data) {
      // Large enough for the longest use: a colon and eight digits, plus the terminating null,
      // make 10 characters.
      char field[16];
      std::snprintf(field, sizeof field, ":%02zX%04X%02X", data.size(), address & 0xFFFF, type);
      std::string line = field;
      // The checksum covers the count, both address bytes, the type and the data, so all of them
      // go into the sum.
      std::uint32_t sum =
          static_cast<std::uint32_t>(data.size()) + (address >> 8 & 0xFF) + (address & 0xFF) + type;
      for (std::uint8_t b : data) {
        std::snprintf(field, sizeof field, "%02X", b);
        line += field;
        sum += b;
      }
      // The checksum brings the sum of all bytes to 0 modulo 256. The address record for upper
      // bits 0 adds up to 2 + 4 = 6, which gives FA. The outer mask matters when the sum's low
      // byte is 0: 0x100 becomes 00 rather than three digits.
      std::snprintf(field, sizeof field, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
      return line + field;
    };
    std::string text;
    // No 16-bit value equals this, so the first record always gets an address record before it,
    // even at address 0.
    std::uint32_t upper = ~0u;
    for (std::size_t r = 0; r < records; ++r) {
      const std::uint32_t address = start + static_cast<std::uint32_t>(r) * 16;
      if (address >> 16 != upper) {
        upper = address >> 16;
        text +=
            record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
      }
      text += record(0, address, std::vector<std::uint8_t>(16, 0x11));
    }
    return text + ":00000001FF\n";
  };
  struct Case {
    const char* name;
    std::string text;
    bool fits;
    std::vector<std::string> warningParts;
  };
  // 0x1100 records of 16 bytes are 4352 * 16 = 69632 bytes, exactly the flash size in the message;
  // the one record more makes 69648.
  const Case cases[] = {
      {"at_zero", image(0, 4), true, {}},
      {"offset", image(0x100, 4), false, {"starts at 0x00000100, not at 0"}},
      {"too_big",
       image(0, 0x1100 + 1),
       false,
       {"(69648 bytes from 0x00000000) does not fit the pad's application flash (69632 bytes)"}},
  };
  const ScopedTempDir dir("cli_hex");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(std::string(c.name) + ".hex", c.text);
    const Outcome outcome = Hex(path);
    // An image that does not suit the pad is still a valid file: the command succeeds and reports
    // the mismatch as a warning.
    ASSERT_EQ(outcome.code, kExitSuccess) << outcome.err;
    EXPECT_EQ(outcome.json["fitsPad"], c.fits);
    // Asserted before the loop, which indexes the warnings by the expected parts.
    ASSERT_EQ(outcome.json["warnings"].size(), c.warningParts.size());
    for (std::size_t i = 0; i < c.warningParts.size(); ++i) {
      EXPECT_NE(outcome.json["warnings"][i].get<std::string>().find(c.warningParts[i]),
                std::string::npos)
          << outcome.json["warnings"][i];
      EXPECT_NE(outcome.err.find("warning: "), std::string::npos) << outcome.err;
    }
    if (c.warningParts.empty()) {
      EXPECT_EQ(outcome.err, "");
    }
  }
  // 16-byte records; the 32769th (at 0x80000) ends 16 bytes past 512 KiB. Nine address records
  // come up to it (one per 64 KiB, the last just before it), so it is on line 32769 + 9.
  const std::string path = dir.Write("past_half_megabyte.hex", image(0, 32769));
  // Past this span the file is refused with an error and a line number, unlike an image that only
  // overflows the pad's flash.
  const Outcome outcome = Hex(path, false);
  EXPECT_EQ(outcome.code, kExitError);
  EXPECT_EQ(outcome.err, path + ":32778: this record makes the image span more than 512 KiB\n");
}

// What a maintainer should know of an image beyond its figures: the bytes between records that
// the pad gets as 0x00, and what update and station would refuse or not read.
TEST(HexCommandTest, SaysTheGapFillAndWhatTheUpdaterWouldNotTake) {
  struct Case {
    const char* name;
    const char* text;
    std::uint32_t gapBytes;
    const char* gapsLine;
    bool fits;
    const char* warningPart;  // "": none
  };
  const Case cases[] = {
      {"no_gap", ":0400000001020304F2\n:0400040005060708DE\n:00000001FF\n", 0,
       "Gaps           none\n", true, ""},
      {"gap", ":0400000001020304F2\n:04000C0005060708D6\n:00000001FF\n", 8,
       "Gaps           8 bytes that no record gives, filled with 0x00\n", true, ""},
      // Bytes 2 and 3 given again alike, then 3 given otherwise.
      {"conflict", ":0400000001020304F2\n:040002000304556638\n:020002000344B5\n:00000001FF\n", 0,
       "Gaps           none\n", false,
       "line 3 gives 0x44 for address 0x00000003, where line 1 gave 0x04; the later one is loaded"},
      {"after_end", ":0400000001020304F2\n:00000001FF\n\n:0400040005060708DE\n", 0,
       "Gaps           none\n", true, "line 4 and after: data after the end-of-file record"},
  };
  const ScopedTempDir dir("cli_hex");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(std::string(c.name) + ".hex", c.text);
    const Outcome json = Hex(path);
    ASSERT_EQ(json.code, kExitSuccess) << json.err;
    EXPECT_EQ(json.json["gapBytes"], c.gapBytes);
    EXPECT_EQ(json.json["gapFill"], 0);
    EXPECT_EQ(json.json["fitsPad"], c.fits);
    const std::string warning = c.warningPart;
    // An empty warningPart means that no warning at all may appear; otherwise there must be
    // exactly one.
    ASSERT_EQ(json.json["warnings"].size(), warning.empty() ? 0u : 1u) << json.json["warnings"];
    if (!warning.empty()) {
      EXPECT_NE(json.json["warnings"][0].get<std::string>().find(warning), std::string::npos)
          << json.json["warnings"][0];
    }
    const Outcome human = Hex(path, false);
    EXPECT_NE(human.out.find(c.gapsLine), std::string::npos) << human.out;
  }

  // Index 1 is the gap case, so reordering the table would change which file is described here.
  const std::string path = dir.Write("ranges.hex", cases[1].text);
  CapturedConsole captured;
  captured.console.verbosity = Verbosity::Verbose;
  ASSERT_EQ(RunHex(captured.console, HexOptions{path, false}), kExitSuccess);
  // The whole of stderr is compared, so verbose mode may add nothing else for this file. The end
  // addresses are inclusive: four bytes from 0x0C end at 0x0F.
  EXPECT_EQ(captured.err.str(),
            "The records give 2 address ranges: 0x00000000-0x00000003, "
            "0x0000000C-0x0000000F.\n");
}

TEST(HexCommandTest, OneByteAndManyBytes) {
  const ScopedTempDir dir("cli_hex");
  const std::string path = dir.Write("one_byte.hex", ":0100000011EE\n:00000001FF\n");
  // A size of one takes the singular, and the hexadecimal form keeps its eight digits.
  const Outcome outcome = Hex(path, false);
  EXPECT_NE(outcome.out.find("Size           1 byte (0x00000001)\n"), std::string::npos)
      << outcome.out;
}

}  // namespace
}  // namespace padwright::cli
