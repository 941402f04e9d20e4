// The build-time data of one edition of the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace padwright {

struct EditionProfile {
  std::string_view name;               // "second", "third"
  std::string_view caption;            // the window's caption
  std::string_view hexText;            // the firmware image as Intel HEX text, one record per line
  std::uint16_t expectedChecksum = 0;  // what the loader reports after programming the image
  bool enciphered = false;             // the image bytes are stored enciphered for the loader
};

// USB identities.
inline constexpr std::uint16_t LoaderVid = 0x0416;
inline constexpr std::uint16_t LoaderPid = 0xA316;

struct UsbIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// The pad running its normal firmware (a build setting, the same for every edition).
UsbIdentity GamepadIdentity();

// The editions built into this program.
const EditionProfile& SecondEdition();
const EditionProfile& ThirdEdition();

}  // namespace padwright
