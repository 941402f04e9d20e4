// Fuzzes the Intel HEX loader with arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "firmware/FirmwareImage.h"
#include "firmware/HexRecord.h"
#include "isp/IspPacket.h"
#include "tests/support/RecordSum16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static padwright::FirmwareImage image;  // the loader reuses one buffer, as the program does
  // The build-time check reads the text in one pass; it must agree with the record parser.
  if (padwright::HexTextDataSum16(text) != padwright::testsupport::RecordSum16(text)) std::abort();
  const padwright::HexLoadResult result = image.Load(padwright::SplitLines(text));
  if (result.ok) {
    if (image.size() > padwright::kImageBufferSize) std::abort();
    // A text the loader takes is one whose every record passes the build-time check too.
    if (padwright::HexTextDataSum16(text) < 0) std::abort();
  } else {
    if (result.reason.empty() || image.size() != 0) std::abort();
  }
  return 0;
}
