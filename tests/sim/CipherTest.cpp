/*
 * Holds the byte cipher to being a reversible mapping that varies with the address. The
 * single-byte functions are tested first, and the range helpers are then compared with them byte
 * by byte.
 */
#include "sim/Cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace padwright::sim {
namespace {

TEST(CipherTest, DecipherUndoesEncipherForEveryByteAtManyAddresses) {
  for (std::uint32_t address : {0u, 1u, 47u, 0x1000u, 0x10FFFu, 0xFFFFFFFFu}) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int plain = 0; plain < 256; ++plain) {
      const auto p = static_cast<std::uint8_t>(plain);
      ASSERT_EQ(DecipherByte(address, EncipherByte(address, p)), p) << address << " " << plain;
      ASSERT_EQ(EncipherByte(address, DecipherByte(address, p)), p) << address << " " << plain;
    }
  }
}

TEST(CipherTest, IsABijectionPerAddressAndNotItsOwnInverse) {
  std::set<std::uint8_t> images;
  for (int plain = 0; plain < 256; ++plain)
    images.insert(EncipherByte(0x123, static_cast<std::uint8_t>(plain)));
  EXPECT_EQ(images.size(), 256u);
  // Enciphering twice must not give the plain byte back for every input, or a generator that
  // used the wrong direction would go unnoticed.
  int selfInverse = 0;
  for (int plain = 0; plain < 256; ++plain) {
    const auto p = static_cast<std::uint8_t>(plain);
    if (EncipherByte(0x123, EncipherByte(0x123, p)) == p) ++selfInverse;
  }
  EXPECT_LT(selfInverse, 256);
}

TEST(CipherTest, KeystreamDependsOnTheAddress) {
  std::set<std::uint8_t> zeroImages;
  for (std::uint32_t address = 0; address < 64; ++address)
    zeroImages.insert(EncipherByte(address, 0));
  // Different addresses may share an image, so 64 distinct values are not demanded; more than 32
  // rules out a keystream that repeats every 32 addresses or sooner.
  EXPECT_GT(zeroImages.size(), 32u);
}

TEST(CipherTest, RangeHelpersMatchTheByteFunctions) {
  std::vector<std::uint8_t> bytes = {0x00, 0x11, 0x22, 0xFF, 0x80};
  // Keeps the input, since EncipherBytes overwrites its buffer; index 3 (0xFF) must match
  // EncipherByte at 0x203.
  const std::vector<std::uint8_t> plain = bytes;
  EncipherBytes(0x200, bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    EXPECT_EQ(bytes[i], EncipherByte(static_cast<std::uint32_t>(0x200 + i), plain[i]));
  DecipherBytes(0x200, bytes);
  EXPECT_EQ(bytes, plain);
}

}  // namespace
}  // namespace padwright::sim
