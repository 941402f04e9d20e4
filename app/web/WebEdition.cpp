#include "app/web/WebEdition.h"

#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

// clang-format off
// The unpacked text of the edition `name` that its page file handed over, in memory the caller
// frees, its length in `size`; 0 when there is none or the browser could not unpack it.
EM_ASYNC_JS(char*, pw_edition_text, (const char* name, int* size), {
  try {
    const packed = (window.PadwrightEditions || {})[UTF8ToString(name)];
    if (typeof packed !== 'string') return 0;
    const bytes = Uint8Array.from(atob(packed), (c) => c.charCodeAt(0));
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    const text = new Uint8Array(await new Response(stream).arrayBuffer());
    const out = _malloc(Math.max(text.length, 1));
    HEAPU8.set(text, out);
    HEAP32[size >> 2] = text.length;
    return out;
  } catch (error) {
    return 0;
  }
});
// clang-format on

}  // namespace

namespace padwright::web {

std::optional<WebEdition> WebEdition::Load(const EditionApart& edition) {
  int size = 0;
  const std::string name(edition.name);
  const std::unique_ptr<char, decltype(&std::free)> text(pw_edition_text(name.c_str(), &size),
                                                         &std::free);
  if (!text) return std::nullopt;
  return WebEdition(edition, std::string(text.get(), static_cast<std::size_t>(size)));
}

WebEdition::WebEdition(const EditionApart& edition, std::string hexText)
    : hexText_(std::move(hexText)),
      profile_{edition.name, edition.caption, hexText_, edition.expectedChecksum,
               edition.enciphered} {}

WebEdition::WebEdition(WebEdition&& other) noexcept
    : hexText_(std::move(other.hexText_)), profile_(other.profile_) {
  profile_.hexText = hexText_;
}

}  // namespace padwright::web
