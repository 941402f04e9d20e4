#include "text/web/BrowserLanguage.h"

#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "text/LanguageChoice.h"

namespace padwright::text {

namespace {

// The page's query string and then every language of navigator.languages, one per line.
EM_JS(char*, PageLanguageLines, (), {
  const lines = [location.search || ""];
  const languages = navigator.languages && navigator.languages.length ? navigator.languages
                                                                      : [navigator.language || ""];
  for (const l of languages) lines.push(l);
  const text = lines.join("\n");
  const size = lengthBytesUTF8(text) + 1;
  const copy = _malloc(size);
  stringToUTF8(text, copy, size);
  return copy;
});

struct FreeChars {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

Language FromBrowser() {
  const std::unique_ptr<char, FreeChars> lines(PageLanguageLines());
  std::string_view rest = lines ? lines.get() : "";
  std::vector<std::string> list;
  while (true) {
    const std::size_t end = rest.find('\n');
    list.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::vector<std::string> preferences;
  if (std::optional<std::string> asked = LangQueryParameter(list.front())) {
    if (FindLanguage(*asked)) preferences.push_back(*asked);
  }
  preferences.insert(preferences.end(), list.begin() + 1, list.end());
  return FirstAvailable(preferences);
}

}  // namespace padwright::text
