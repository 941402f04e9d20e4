// The third edition's stand-in image, programmed through an enciphered loader, must give the
// edition's expected checksum: the image generator carries its own copy of the cipher, and this
// is where the two are held together.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "sim/Cipher.h"
#include "sim/Scenarios.h"
#include "sim/SimulatedBus.h"
#include "tests/support/PrintByName.h"

namespace padwright::sim {
namespace {

// The data bytes of Intel HEX text laid out from address 0 (data, extended segment and extended
// linear address records).
std::vector<std::uint8_t> ImageFromHex(const std::string& text) {
  std::vector<std::uint8_t> image;
  std::uint32_t base = 0;
  std::istringstream lines(text);
  std::string line;
  const auto byteAt = [&line](std::size_t index) {
    // Index 0 is the pair right after the colon, so index 3, the record type, is read from
    // characters 7 and 8.
    unsigned value = 0;
    std::from_chars(line.data() + 1 + 2 * index, line.data() + 3 + 2 * index, value, 16);
    return static_cast<std::uint8_t>(value);
  };
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The shortest record has 11 characters: the colon and five hex pairs for length, two address
    // bytes, type and checksum. Anything shorter, or without the colon, is passed over.
    if (line.size() < 11 || line[0] != ':') continue;
    const std::uint8_t length = byteAt(0);
    const std::uint32_t offset = std::uint32_t{byteAt(1)} << 8 | byteAt(2);
    const std::uint8_t type = byteAt(3);
    if (type == 0x00) {
      const std::uint32_t at = base + offset;
      // The image only grows, so records may come in any order, and gaps between them read 0xFF
      // like erased flash.
      if (image.size() < at + length) image.resize(at + length, 0xFF);
      for (std::uint8_t i = 0; i < length; ++i) image[at + i] = byteAt(4 + i);
    } else if (type == 0x02) {
      // The segment counts in units of 16 bytes, so 0x1000 gives base 0x10000.
      base = (std::uint32_t{byteAt(4)} << 8 | byteAt(5)) << 4;
    } else if (type == 0x04) {
      // These are the upper 16 bits of the address, so 0x0001 gives base 0x10000.
      base = (std::uint32_t{byteAt(4)} << 8 | byteAt(5)) << 16;
    }
  }
  return image;
}

// A file that cannot be opened gives an empty string, which the test takes as its reason to skip.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using testsupport::PrintTo;

struct EditionCase {
  const char* name;
  const char* hexPath;
  bool enciphered;
  // Sum of the bytes as the HEX file holds them; loaderSum is taken after the loader has stored
  // them, so the two differ for the enciphered edition.
  std::uint16_t rawSum;
  std::uint16_t loaderSum;
};

class EditionImageTest : public ::testing::TestWithParam<EditionCase> {};

TEST_P(EditionImageTest, ProgrammedThroughTheLoaderGivesTheExpectedChecksum) {
  const EditionCase& c = GetParam();
  const std::string hex = ReadFile(c.hexPath);
  if (hex.empty()) GTEST_SKIP() << "no image at " << c.hexPath;
  const std::vector<std::uint8_t> image = ImageFromHex(hex);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(Sum16(image), c.rawSum);

  SimulatedBus pad;
  const EditionProfile edition{c.name, "caption", hex, c.loaderSum, c.enciphered};
  // The scenario has to come before LoaderKey() and loader() are used, because the new bus has no
  // loader until then.
  ApplyScenario(pad, "damaged", edition, {0x0416, 0x7390});
  EXPECT_EQ(pad.loader()->config().enciphered, c.enciphered);
  testing::MiniHost host(pad, pad.Open(pad.Device(*pad.LoaderKey())->path));
  ASSERT_TRUE(host.Connect());
  EXPECT_EQ(host.Program(image), c.loaderSum);
  EXPECT_EQ(host.resends(), 4);
  if (c.enciphered) {
    // An enciphered loader stores plain bytes, so its flash is compared with the image deciphered
    // from address 0.
    std::vector<std::uint8_t> plain = image;
    DecipherBytes(0, plain);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), pad.loader()->aprom().begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Editions, EditionImageTest,
    ::testing::Values(EditionCase{"second", PADWRIGHT_SECOND_HEX, false, 0x838B, 0x838B},
                      EditionCase{"third", PADWRIGHT_THIRD_HEX, true, 0x05A7, 0xD532}),
    [](const ::testing::TestParamInfo<EditionCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

}  // namespace
}  // namespace padwright::sim
