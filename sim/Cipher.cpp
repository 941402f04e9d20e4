/*
 * Derives two key bytes from each flash address and uses them to encipher or decipher single bytes
 * or runs in place; no state is kept between calls, so any address can be handled alone.
 */
#include "sim/Cipher.h"

namespace padwright::sim {

namespace {
constexpr std::uint32_t kLcgMultiplier = 1664525u;
constexpr std::uint32_t kLcgIncrement = 1013904223u;
}  // namespace

CipherKeystream KeystreamAt(std::uint32_t address) {
  std::uint32_t state = address ^ kCipherKey;
  state = state * kLcgMultiplier + kLcgIncrement;
  state ^= state >> 15;
  state = state * kLcgMultiplier + kLcgIncrement;
  // A state of 0xA1B2C3D4 gives mask 0xA1 and offset 0xB2.
  return {static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16)};
}

std::uint8_t EncipherByte(std::uint32_t address, std::uint8_t plain) {
  const CipherKeystream k = KeystreamAt(address);
  // The cast drops the carry: plain 0xF0, mask 0x0F and offset 0x02 give 0x101, stored as 0x01.
  return static_cast<std::uint8_t>((plain ^ k.mask) + k.offset);
}

std::uint8_t DecipherByte(std::uint32_t address, std::uint8_t cipher) {
  const CipherKeystream k = KeystreamAt(address);
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(cipher - k.offset) ^ k.mask);
}

void EncipherBytes(std::uint32_t address, std::span<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) b = EncipherByte(address++, b);
}

void DecipherBytes(std::uint32_t address, std::span<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) b = DecipherByte(address++, b);
}

}  // namespace padwright::sim
