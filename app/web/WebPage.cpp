/*
 * Carries questions and orders between the program and the page's PadwrightPage object, keeping no
 * state of its own. Flags cross as 0 or 1, text as zero-terminated UTF-8, and anything with
 * several members as JSON that the page parses. Strings passed to the page need to live only until
 * the call returns, since the JavaScript side decodes them at once.
 */
#include "app/web/WebPage.h"

#include "app/web/JsonText.h"

#include <emscripten.h>

#include <cstdlib>
#include <memory>

namespace {

// clang-format off
// The query's value as a string the caller frees, or 0.
EM_JS(char*, pw_page_query, (const char* name), {
  const value = PadwrightPage.query(UTF8ToString(name));
  if (value === null) return 0;
  const size = lengthBytesUTF8(value) + 1;
  const text = _malloc(size);
  stringToUTF8(value, text, size);
  return text;
});

EM_JS(int, pw_page_has_webhid, (), {
  return PadwrightPage.hasWebHid() ? 1 : 0;
});

EM_JS(int, pw_page_host, (), {
  return PadwrightPage.host();
});

// `words`: a JSON object of PageWords' members.
EM_JS(void, pw_page_words, (const char* words), {
  PadwrightPage.setWords(JSON.parse(UTF8ToString(words)));
});

EM_JS(int, pw_page_secure, (), {
  return PadwrightPage.isSecure() ? 1 : 0;
});

EM_JS(void, pw_page_bar, (const char* text, int connect, int findPad, int demo), {
  PadwrightPage.setBar(UTF8ToString(text), connect !== 0, findPad !== 0, demo !== 0);
});

EM_JS(void, pw_page_close, (const char* text), {
  PadwrightPage.close(UTF8ToString(text));
});

// `choices`: a JSON array of [query, description] pairs.
EM_JS(void, pw_page_refuse, (const char* text, int offerDemo, const char* choices), {
  PadwrightPage.refuse(UTF8ToString(text), offerDemo !== 0, JSON.parse(UTF8ToString(choices)));
});
// clang-format on

}  // namespace

namespace padwright::web {

std::optional<std::string> PageQuery(std::string_view name) {
  const std::string key(name);
  // Null means the name is not in the query. An empty value still takes a byte for its terminator,
  // so it comes back as an empty string and not as nullopt.
  const std::unique_ptr<char, decltype(&std::free)> value(pw_page_query(key.c_str()), &std::free);
  if (!value) return std::nullopt;
  return std::string(value.get());
}

bool PageHasWebHid() {
  return pw_page_has_webhid() != 0;
}

HostSystem PageHost() {
  switch (pw_page_host()) {
    case 0:
      return HostSystem::Linux;
    case 1:
      return HostSystem::Windows;
    // Any number but 0 and 1 counts as Other.
    default:
      return HostSystem::Other;
  }
}

void SetPageWords(const PageWords& words) {
  // The member names are what the page reads, so a renamed one has to change on both sides;
  // JsonString makes the values fit for JSON.
  const std::string json =
      "{\"lang\":" + JsonString(words.lang) + ",\"heading\":" + JsonString(words.heading) +
      ",\"barLabel\":" + JsonString(words.barLabel) + ",\"connect\":" + JsonString(words.connect) +
      ",\"findPad\":" + JsonString(words.findPad) + ",\"notBack\":" + JsonString(words.notBack) +
      ",\"demoLink\":" + JsonString(words.demoLink) + "}";
  pw_page_words(json.c_str());
}

bool PageIsSecure() {
  return pw_page_secure() != 0;
}

void SetBar(const BarState& bar) {
  // The copy of the text lasts until the end of this statement, which covers the call.
  pw_page_bar(std::string(bar.text).c_str(), bar.connect ? 1 : 0, bar.findPad ? 1 : 0,
              bar.demo ? 1 : 0);
}

void ClosePage(std::string_view text) {
  pw_page_close(std::string(text).c_str());
}

void RefusePage(std::string_view text, bool offerDemo,
                const std::vector<std::pair<std::string, std::string>>& choices) {
  // Without choices the list becomes "[]", which still parses. A length above 1 means a pair is
  // already in it and a comma is due.
  std::string list = "[";
  for (const auto& [query, description] : choices) {
    if (list.size() > 1) list += ",";
    list += "[" + JsonString(query) + "," + JsonString(description) + "]";
  }
  list += "]";
  pw_page_refuse(std::string(text).c_str(), offerDemo ? 1 : 0, list.c_str());
}

}  // namespace padwright::web
