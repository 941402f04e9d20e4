// The byte cipher an enciphered (third-edition) loader undoes before it writes to flash.
//
// Each byte is enciphered with two keystream bytes that depend only on its flash address and a
// fixed key: cipher = ((plain XOR mask) + offset) mod 256, plain = ((cipher - offset) mod 256)
// XOR mask. The keystream comes from a small linear congruential generator seeded with
// (address XOR kCipherKey). See sim/README.md.
#pragma once

#include <cstdint>
#include <span>

namespace padwright::sim {

inline constexpr std::uint32_t kCipherKey = 0x48A1D5E3;

struct CipherKeystream {
  std::uint8_t mask = 0;
  std::uint8_t offset = 0;
};

// The two keystream bytes of one flash address.
CipherKeystream KeystreamAt(std::uint32_t address);

std::uint8_t EncipherByte(std::uint32_t address, std::uint8_t plain);
std::uint8_t DecipherByte(std::uint32_t address, std::uint8_t cipher);

// In place, for a run of bytes whose first byte lives at `address`.
void EncipherBytes(std::uint32_t address, std::span<std::uint8_t> bytes);
void DecipherBytes(std::uint32_t address, std::span<std::uint8_t> bytes);

}  // namespace padwright::sim
