/*
 * Unpacks two gzip-compressed firmware texts with the browser's DecompressionStream and keeps each
 * next to the profile built from it. The JavaScript helper suspends the program until the bytes
 * are there, so constructing the object must happen where the program may wait. A failure on the
 * browser's side crosses over as a null pointer and becomes an exception in Gunzip.
 */
#include "app/web/WebEditions.h"

#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

// clang-format off
// The gunzipped bytes in memory the caller frees, their count in `size`; 0 when the browser
// could not unpack them.
EM_ASYNC_JS(char*, pw_gunzip, (const std::uint8_t* data, int count, int* size), {
  try {
    const packed = new Blob([HEAPU8.slice(data, data + count)]);
    const stream = packed.stream().pipeThrough(new DecompressionStream('gzip'));
    const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
    // At least one byte is asked for, so that an empty text does not depend on what _malloc(0)
    // returns: null means failure to the caller.
    const out = _malloc(Math.max(bytes.length, 1));
    HEAPU8.set(bytes, out);
    HEAP32[size >> 2] = bytes.length;
    return out;
  } catch (error) {
    return 0;
  }
});
// clang-format on

std::string Gunzip(std::span<const std::uint8_t> packed) {
  int size = 0;
  const std::unique_ptr<char, decltype(&std::free)> bytes(
      pw_gunzip(packed.data(), static_cast<int>(packed.size()), &size), &std::free);
  if (!bytes) throw std::runtime_error("This browser could not unpack the firmware image.");
  return std::string(bytes.get(), static_cast<std::size_t>(size));
}

}  // namespace

namespace padwright::web {

// hexText is declared before profile, so it is already filled when the profile is built from it;
// swapping the two members would break this.
WebEditions::Unpacked::Unpacked(const PackedEdition& packed)
    : hexText(Gunzip(packed.packedHexText)),
      profile{packed.name, packed.caption, hexText, packed.expectedChecksum, packed.enciphered} {}

WebEditions::WebEditions() : second_(SecondEditionPacked()), third_(ThirdEditionPacked()) {}

}  // namespace padwright::web
