// An edition whose firmware text travels compressed (gzip), for a program whose every byte is
// downloaded before it starts (the web page): the same build-time data as EditionProfile, with
// the HEX text packed. The program unpacks it once at its start and from then on uses an
// EditionProfile like any other.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace padwright {

struct PackedEdition {
  std::string_view name;
  std::string_view caption;
  std::span<const std::uint8_t> packedHexText;  // the HEX text, gzip-compressed
  std::uint16_t expectedChecksum = 0;
  bool enciphered = false;
};

const PackedEdition& SecondEditionPacked();
const PackedEdition& ThirdEditionPacked();

}  // namespace padwright
