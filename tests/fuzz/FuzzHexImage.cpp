// Fuzzes the Intel HEX loader with arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "firmware/FirmwareImage.h"
#include "isp/IspPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static padwright::FirmwareImage image;  // the loader reuses one buffer, as the program does
  const padwright::HexLoadResult result = image.Load(padwright::SplitLines(text));
  if (result.ok) {
    if (image.size() > padwright::kImageBufferSize) std::abort();
  } else {
    if (result.reason.empty() || image.size() != 0) std::abort();
  }
  return 0;
}
