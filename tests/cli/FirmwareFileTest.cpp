// --firmware: an image from a file is checked completely before any device is touched, its
// checksum defaults to the image's Sum16 (not for an enciphered image), and update writes it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/FirmwareFile.h"
#include "cli/Reporting.h"
#include "cli/Simulation.h"
#include "isp/IspPacket.h"
#include "testing/HexText.h"
#include "tests/support/ScopedTempDir.h"

namespace padwright::cli {
namespace {

using testsupport::HexTextOf;
using testsupport::RampImage;
using testsupport::ScopedTempDir;

std::string WriteFile(const ScopedTempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.File(name);
  std::ofstream out(path, std::ios::binary);
  out << text;
  return path;
}

TEST(FirmwareFileTest, UpdateWritesAPlainImageFromAFile) {
  const ScopedTempDir dir("cli_firmware");
  // Not the edition's image, and not a whole number of chunks.
  const std::vector<std::uint8_t> image = RampImage(5000, 0x21, 7);
  const std::string path = WriteFile(dir, "plain.hex", HexTextOf(image));
  const FirmwareFileResult loaded = LoadFirmwareFile({path, std::nullopt, false});
  ASSERT_TRUE(loaded) << loaded.reason;
  EXPECT_EQ(loaded.file->profile().expectedChecksum, Sum16(image));
  EXPECT_TRUE(loaded.file->checksumFromImage());

  Simulation simulation = testing::VirtualSimulation("success", loaded.file->profile());
  UpdateOptions options = testing::JsonUpdate();
  options.firmware = loaded.file.get();
  const testing::Outcome outcome = testing::Update(simulation, options);

  EXPECT_EQ(outcome.code, kExitSuccess) << outcome.out;
  EXPECT_EQ(outcome.json["firmware"]["path"], path);
  EXPECT_EQ(outcome.json["firmware"]["checksumFrom"], "image");
  EXPECT_FALSE(outcome.json.contains("edition"));
  EXPECT_EQ(outcome.json["checksum"]["reported"], Sum16(image));
  EXPECT_NE(outcome.err.find("expected checksum " + Hex16(Sum16(image)) + " (the image's Sum16)"),
            std::string::npos)
      << outcome.err;
  const sim::EmulatedLoader* loader = simulation.pad().loader();
  ASSERT_NE(loader, nullptr);
  const std::span<const std::uint8_t> flash = loader->aprom();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST(FirmwareFileTest, AGivenChecksumIsWhatTheLoaderMustReport) {
  const ScopedTempDir dir("cli_firmware");
  const std::vector<std::uint8_t> image = RampImage(3000, 1, 3);
  const std::string path = WriteFile(dir, "plain.hex", HexTextOf(image));
  const std::uint16_t wrong = static_cast<std::uint16_t>(Sum16(image) + 1);
  const FirmwareFileResult loaded = LoadFirmwareFile({path, wrong, false});
  ASSERT_TRUE(loaded) << loaded.reason;

  Simulation simulation = testing::VirtualSimulation("success", loaded.file->profile());
  UpdateOptions options = testing::JsonUpdate();
  options.firmware = loaded.file.get();
  const testing::Outcome outcome = testing::Update(simulation, options);
  EXPECT_EQ(outcome.code, kExitProgramFailed);
  EXPECT_EQ(outcome.json["failure"]["cause"], "checksum-mismatch");
  EXPECT_EQ(outcome.json["failure"]["expected"], wrong);
}

TEST(FirmwareFileTest, RefusedFilesSayWhy) {
  const ScopedTempDir dir("cli_firmware");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint16_t> checksum;
    bool enciphered;
    std::size_t line;
    const char* reasonPart;
  };
  const std::vector<Case> cases = {
      {"bad_record", ":0400000001020304F2\n:0400040001020304ED\n:00000001FF\n", std::nullopt, false,
       2, "checksum"},
      {"no_end", ":0400000001020304F2\n", std::nullopt, false, 0, "end"},
      // One byte past the application flash; the flash-sized image below is accepted.
      {"too_big", HexTextOf(RampImage(kApromSize + 1, 0, 1)), std::nullopt, false, 0,
       "0x00011001, beyond the pad's 69632-byte"},
      {"enciphered_without_checksum", HexTextOf(RampImage(64, 0, 1)), std::nullopt, true, 0,
       "needs --checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(dir, std::string(c.name) + ".hex", c.text);
    const FirmwareFileResult refused = LoadFirmwareFile({path, c.checksum, c.enciphered});
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.line, c.line);
    EXPECT_NE(refused.reason.find(c.reasonPart), std::string::npos) << refused.reason;
    const std::string where = c.line > 0 ? ":" + std::to_string(c.line) : "";
    EXPECT_EQ(refused.Describe(path), path + where + ": " + refused.reason);
  }
  EXPECT_FALSE(LoadFirmwareFile({dir.File("missing.hex"), std::nullopt, false}));

  const std::string whole = WriteFile(dir, "whole.hex", HexTextOf(RampImage(kApromSize, 0, 1)));
  EXPECT_TRUE(LoadFirmwareFile({whole, std::nullopt, false}));
  const std::string enciphered = WriteFile(dir, "enc.hex", HexTextOf(RampImage(64, 0, 1)));
  const FirmwareFileResult withChecksum = LoadFirmwareFile({enciphered, 0x1234, true});
  ASSERT_TRUE(withChecksum);
  EXPECT_EQ(withChecksum.file->profile().expectedChecksum, 0x1234);
  EXPECT_TRUE(withChecksum.file->profile().enciphered);
}

// A file from a maintainer's tools is taken as it comes in form (a byte order mark, CRLF, blank
// lines anywhere, data after the end record, which is said), and refused where the pad would get
// something other than the file seems to say: one address given two different bytes, an image
// that does not start at 0.
TEST(FirmwareFileTest, TakenLooselyInFormAndStrictlyInContent) {
  const std::vector<std::uint8_t> image = RampImage(40, 0x10, 1);
  std::vector<std::string> lines;  // three data records (16, 16 and 8 bytes) and the end record
  {
    std::istringstream in(HexTextOf(image));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4u);
  const auto join = [](const std::vector<std::string>& parts, const std::string& end) {
    std::string text;
    for (const std::string& part : parts) text += part + end;
    return text;
  };
  const std::string plain = join(lines, "\n");
  struct Case {
    const char* name;
    std::string text;
    std::size_t line;  // of the refusal; 0: accepted
    std::string reasonPart;
    std::string warningPart = "";
    std::string records = "";  // what the engine is given, when not the plain records
  };
  const std::vector<Case> cases = {
      {"byte_order_mark_and_crlf", "\xEF\xBB\xBF" + join(lines, "\r\n"), 0, ""},
      {"blank_lines_anywhere",
       "\n" + lines[0] + "\n\n" + lines[1] + "\n \t\r\n" + lines[2] + "\n\n" + lines[3] + "\n\n\n",
       0, ""},
      {"data_after_the_end", plain + "\n:010005009961\n", 0, "", ":6: data after the end-of-file"},
      {"the_same_bytes_twice", join({lines[0], lines[1], lines[0], lines[2], lines[3]}, "\n"), 0,
       "", "", join({lines[0], lines[1], lines[0], lines[2], lines[3]}, "\n")},
      // Address 5 holds 0x15 in the first record.
      {"two_bytes_for_one_address",
       join({lines[0], lines[1], ":010005009961", lines[2], lines[3]}, "\n"), 3,
       "line 3 gives 0x99 for address 0x00000005, where line 1 gave 0x15"},
      // Two conflicts (address 6 holds 0x16): the first is named.
      {"the_first_of_two_conflicts",
       join({lines[0], lines[1], ":010005009961", ":010006008871", lines[2], lines[3]}, "\n"), 3,
       "line 3 gives 0x99 for address 0x00000005, where line 1 gave 0x15"},
      {"not_at_zero", ":0400100001020304E2\n:00000001FF\n", 0,
       "the image starts at 0x00000010, not at 0"},
  };
  const ScopedTempDir dir("cli_firmware");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(dir, std::string(c.name) + ".hex", c.text);
    const FirmwareFileResult loaded = LoadFirmwareFile({path, std::nullopt, false});
    if (!c.reasonPart.empty()) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(loaded.line, c.line);
      EXPECT_NE(loaded.reason.find(c.reasonPart), std::string::npos) << loaded.reason;
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.Describe(path);
    EXPECT_EQ(loaded.file->start(), 0u);
    EXPECT_EQ(loaded.file->size(), image.size());
    EXPECT_EQ(loaded.file->sum16(), Sum16(image));
    // The engine is given the records alone, as its own loader takes them.
    EXPECT_EQ(loaded.file->profile().hexText, c.records.empty() ? plain : c.records);
    ASSERT_EQ(loaded.warnings.size(), c.warningPart.empty() ? 0u : 1u);
    if (!c.warningPart.empty()) {
      EXPECT_NE(loaded.warnings[0].find(path + c.warningPart), std::string::npos)
          << loaded.warnings[0];
    }
  }

  // Such a file goes to the pad as its records say.
  const std::string path =
      WriteFile(dir, "loose.hex", "\xEF\xBB\xBF\r\n" + join(lines, "\r\n\r\n"));
  const FirmwareFileResult loaded = LoadFirmwareFile({path, std::nullopt, false});
  ASSERT_TRUE(loaded) << loaded.Describe(path);
  Simulation simulation = testing::VirtualSimulation("success", loaded.file->profile());
  UpdateOptions options = testing::JsonUpdate();
  options.firmware = loaded.file.get();
  const testing::Outcome outcome = testing::Update(simulation, options);
  EXPECT_EQ(outcome.code, kExitSuccess) << outcome.out;
  const sim::EmulatedLoader* loader = simulation.pad().loader();
  ASSERT_NE(loader, nullptr);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), loader->aprom().begin()));
}

// The wrong file (a disk image, a device that never ends) is refused before it fills the memory.
TEST(FirmwareFileTest, AFileLargerThan16MiBIsRefusedUnread) {
  const ScopedTempDir dir("cli_firmware");
  const std::string sparse = dir.File("huge.hex");
  { std::ofstream out(sparse); }
  ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(kMaxImageFileBytes) + 1), 0);
  for (const std::string& path : {sparse, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const FirmwareFileResult loaded = LoadFirmwareFile({path, std::nullopt, false});
    EXPECT_FALSE(loaded);
    EXPECT_EQ(loaded.reason.rfind("is larger than 16 MiB", 0), 0u) << loaded.reason;
  }
  // Up to the limit a file is read (and then judged by what it holds).
  ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(kMaxImageFileBytes)), 0);
  std::string text;
  EXPECT_EQ(ReadImageFile(sparse, text), "");
  EXPECT_EQ(text.size(), kMaxImageFileBytes);
}

TEST(FirmwareFileTest, ChecksumArguments) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> value;
  };
  for (const Case& c : std::vector<Case>{{"0x838B", 0x838B},
                                         {"0XFFFF", 0xFFFF},
                                         {"33675", 33675},
                                         {"0x10000", std::nullopt},
                                         {"0x", std::nullopt},
                                         {"12ab", std::nullopt},
                                         {"-1", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseChecksum(c.text), c.value);
  }
}

}  // namespace
}  // namespace padwright::cli
