// --firmware: an image from a file is checked completely before any device is touched, its
// checksum defaults to the image's Sum16 (not for an enciphered image), and update writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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
