#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "editions/EditionProfile.h"
#include "firmware/FirmwareImage.h"
#include "isp/IspPacket.h"
#include "tests/support/PrintByName.h"

namespace padwright {
namespace {

using testsupport::PrintTo;

// Cases are filled by position, so a refused one spells out start, size and head merely to reach
// failLine. Inserting a field in the middle would shift the values of the existing cases.
struct HexCase {
  const char* name;
  std::vector<std::string> lines;
  bool ok;
  // Lowest address holding data, with size counted from there to the highest end. In
  // LinearBaseCrossing64K the first record starts at 0xF0000 + 0xFFFF = 0xFFFFF and runs on into
  // 0x100000 without wrapping; the last byte is at 0x100001, giving size 3.
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  std::vector<std::uint8_t> head = {};  // expected first bytes of the image
  std::size_t failLine = 0;             // 1-based line reported on failure (0: whole text)
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bytesAt = {};  // (offset, byte) further in
};

class HexLoad : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexLoad, LoadsOrRefuses) {
  const HexCase& c = GetParam();
  FirmwareImage image;
  const HexLoadResult result = image.Load(c.lines);
  ASSERT_EQ(result.ok, c.ok) << result.reason;
  if (!c.ok) {
    EXPECT_EQ(result.line, c.failLine) << result.reason;
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(image.size(), 0u) << "a failed load must not leave an image to send";
    return;
  }
  EXPECT_EQ(image.startAddress(), c.start);
  EXPECT_EQ(image.size(), c.size);
  // Guards the indexing below. The comparison is not for equality because the buffer may be longer
  // than the image.
  ASSERT_GE(image.buffer().size(), c.head.size());
  for (std::size_t i = 0; i < c.head.size(); ++i) EXPECT_EQ(image.buffer()[i], c.head[i]) << i;
  // Offsets count from the start address and may lie past the image: in
  // BaseSetLateIsForgottenBetweenPasses, 0x70014 equals the size, so it is the first byte after
  // the image and must read zero.
  for (const auto& [offset, byte] : c.bytesAt) EXPECT_EQ(image.buffer()[offset], byte) << offset;
}

// A record's bytes, checksum included, must add up to a multiple of 256: here 0x01 + 0xFF = 0x100.
const std::string kEof = ":00000001FF";

INSTANTIATE_TEST_SUITE_P(
    Records, HexLoad,
    ::testing::Values(
        HexCase{"LinearBaseZero",
                {":020000040000FA", ":0400000001020304F2", ":0400040005060708DE", kEof},
                true,
                0,
                8,
                {1, 2, 3, 4, 5, 6, 7, 8}},
        HexCase{"SingleRecord", {":0400100001020304E2", kEof}, true, 0x10, 4, {1, 2, 3, 4}},
        HexCase{"GapsAreZero",
                {":0100000011EE", ":0100040022D9", kEof},
                true,
                0,
                5,
                {0x11, 0, 0, 0, 0x22}},
        // The image reaches the highest end of any record, not the end of the highest record.
        HexCase{"SizeToHighestEnd",
                {":10000000000102030405060708090A0B0C0D0E0F78", ":04000800A1A2A3A46A", kEof},
                true,
                0,
                16,
                {0, 1, 2, 3, 4, 5, 6, 7, 0xA1, 0xA2, 0xA3, 0xA4, 12, 13, 14, 15}},
        HexCase{"OutOfOrderRecords",
                {":0100040022D9", ":0100000011EE", kEof},
                true,
                0,
                5,
                {0x11, 0, 0, 0, 0x22}},
        HexCase{"StartAddressRecordSkipped",
                {":0400000001020304F2", ":0400000500000000F7", kEof},
                true,
                0,
                4,
                {1, 2, 3, 4}},
        HexCase{
            "SegmentBase", {":020000021000EC", ":0100000011EE", kEof}, true, 0x10000, 1, {0x11}},
        HexCase{"LinearBaseCrossing64K",
                {":02000004000FEB", ":02FFFF00AABB9B", ":020000040010EA", ":01000100CC32", kEof},
                true,
                0xFFFFF,
                3,
                {0xAA, 0xBB, 0xCC}},
        // The linear base set after the first record must not be in force when the second pass
        // writes that record: it would land 512 KiB past the start, outside the buffer.
        HexCase{"BaseSetLateIsForgottenBetweenPasses",
                {":04FFF000A1A2A3A483", ":020000040008F2", ":04000000B1B2B3B432", kEof},
                true,
                0xFFF0,
                0x70014,
                {0xA1, 0xA2, 0xA3, 0xA4},
                0,
                {{0x70010, 0xB1}, {0x70013, 0xB4}, {0x70014, 0x00}}},
        HexCase{"CrlfAndTrailingBlanks",
                {":0400000001020304F2\r", ":00000001FF  \r"},
                true,
                0,
                4,
                {1, 2, 3, 4}},
        HexCase{"NothingReadAfterEndOfFile",
                {":0100000011EE", kEof, "garbage", ":01000000FF00"},
                true,
                0,
                1,
                {0x11}},
        HexCase{"NoDataRecords", {kEof}, true, 0, 0},
        HexCase{"ChecksumOffByOne", {":0100000011EE", ":0100010022DD", kEof}, false, 0, 0, {}, 2},
        HexCase{"AddressRecordChecksum",
                {":020000040000FB", ":0100000011EE", kEof},
                false,
                0,
                0,
                {},
                1},
        HexCase{"EmptyLineBeforeEnd", {":0100000011EE", "", kEof}, false, 0, 0, {}, 2},
        HexCase{"NoColon", {"0100000011EE", kEof}, false, 0, 0, {}, 1},
        HexCase{"TruncatedRecord", {":0400000001020304", kEof}, false, 0, 0, {}, 1},
        HexCase{"NonHexCharacter", {":04000000010G0304F2", kEof}, false, 0, 0, {}, 1},
        HexCase{"MissingEndOfFile", {":0100000011EE"}, false, 0, 0, {}, 0},
        HexCase{"BeyondHalfMegabyte",
                {":0100000011EE", ":020000040008F2", ":0100000022DD", kEof},
                false,
                0,
                0,
                {},
                3}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The second image is one byte at address 2, which lands at buffer index 0 because the buffer
// begins at the start address. Index 2 held 3 after the first load and must be cleared, though it
// lies outside the new image.
TEST(HexLoad, ReloadForgetsThePreviousImage) {
  FirmwareImage image;
  ASSERT_TRUE(image.Load(std::vector<std::string>{":0400000001020304F2", kEof}).ok);
  ASSERT_TRUE(image.Load(std::vector<std::string>{":0100020022DB", kEof}).ok);
  EXPECT_EQ(image.startAddress(), 2u);
  EXPECT_EQ(image.buffer()[0], 0x22);
  EXPECT_EQ(image.buffer()[2], 0x00);
}

TEST(HexLoad, FailedReloadLeavesNoImage) {
  FirmwareImage image;
  ASSERT_TRUE(image.Load(std::vector<std::string>{":0400000001020304F2", kEof}).ok);
  // The record's bytes add up to 0x1E1, whose low byte is not zero, so its checksum does not hold.
  EXPECT_FALSE(image.Load(std::vector<std::string>{":01000001F1EE"}).ok);
  EXPECT_EQ(image.size(), 0u);
  EXPECT_TRUE(image.bytes().empty());
}

TEST(HexLoad, EditionImagesPairWithTheirChecksums) {
  FirmwareImage image;
  ASSERT_TRUE(image.Load(SplitLines(SecondEdition().hexText)).ok);
  EXPECT_EQ(image.startAddress(), 0u);
  EXPECT_GE(image.size(), 48u * 1024);
  EXPECT_LE(image.size(), kApromSize);
  EXPECT_EQ(Sum16(image.bytes()), SecondEdition().expectedChecksum);

  // Loads over the second edition's image in the same object. This one must sum to 0x05A7 and
  // differ from its profile's expectedChecksum, the reverse of the check above, so a change to the
  // image or the profile has to keep both lines true.
  ASSERT_TRUE(image.Load(SplitLines(ThirdEdition().hexText)).ok);
  EXPECT_EQ(image.startAddress(), 0u);
  EXPECT_LE(image.size(), kApromSize);
  EXPECT_EQ(Sum16(image.bytes()), 0x05A7);
  EXPECT_NE(Sum16(image.bytes()), ThirdEdition().expectedChecksum);
}

// 64 * 0xFF = 0x3FC0 shows that carries out of the low byte are kept, while 65536 ones make
// 0x10000, of which the low 16 bits are zero. Empty input also sums to zero.
TEST(Sum16, WrapsAtSixteenBits) {
  const std::vector<std::uint8_t> ff(64, 0xFF);
  EXPECT_EQ(Sum16(ff), 0x3FC0);
  const std::vector<std::uint8_t> ones(65536, 0x01);
  EXPECT_EQ(Sum16(ones), 0);
  EXPECT_EQ(Sum16({}), 0);
}

}  // namespace
}  // namespace padwright
