/*
 * Compares a flash dump byte for byte with the image built from an edition's hex text. The image
 * is deciphered first when the edition is enciphered, and is looked for at its own start address.
 * Every outcome, a file that cannot be read included, comes back as a verdict with a text.
 */
#include "tests/vm/gadget/FlashCheck.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "sim/Cipher.h"

namespace padwright::vmtest {

FlashVerdict CheckFlash(const std::string& flashFile, const EditionProfile& edition) {
  std::ifstream in(flashFile, std::ios::binary);
  if (!in) return {false, "cannot read the flash " + flashFile};
  const std::vector<std::uint8_t> flash{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  FirmwareImage image;
  // An empty image is refused, since the loop below would compare nothing and report a match.
  if (!image.Load(SplitLines(edition.hexText)) || image.size() == 0) {
    return {false, "the edition's image does not load"};
  }
  std::vector<std::uint8_t> expected(image.bytes().begin(), image.bytes().end());
  if (edition.enciphered) sim::DecipherBytes(image.startAddress(), expected);
  char text[160];
  // Keeps the index below in range: an image of 0x200 bytes at 0x100 needs a dump of at least
  // 0x300. Bytes outside the image are not compared.
  if (flash.size() < image.startAddress() + expected.size()) {
    std::snprintf(text, sizeof text, "the flash holds %zu bytes, the image needs %zu", flash.size(),
                  image.startAddress() + expected.size());
    return {false, text};
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::uint8_t held = flash[image.startAddress() + i];
    if (held != expected[i]) {
      std::snprintf(text, sizeof text,
                    "the flash differs from the %s edition's image at 0x%05zx: 0x%02x, not 0x%02x",
                    std::string(edition.name).c_str(), image.startAddress() + i, held, expected[i]);
      return {false, text};
    }
  }
  std::snprintf(text, sizeof text, "the flash holds the %s edition's image (%zu bytes at 0x%05x)",
                std::string(edition.name).c_str(), expected.size(), image.startAddress());
  return {true, text};
}

}  // namespace padwright::vmtest
