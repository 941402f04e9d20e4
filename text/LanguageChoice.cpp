#include "text/LanguageChoice.h"

#include <vector>

namespace padwright::text {

namespace {

std::optional<std::string> Set(const EnvironmentReader& get, const char* name) {
  std::optional<std::string> value = get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The untranslated locale exactly; "C.UTF-8" is not it (as in gettext): it names English but
// leaves LANGUAGE in force.
bool IsCLocale(std::string_view locale) {
  return locale == "C" || locale == "POSIX";
}

std::vector<std::string> SplitColons(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t colon = list.find(':');
    if (!list.substr(0, colon).empty()) out.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

Language FirstAvailable(std::span<const std::string> preferences) {
  for (const std::string& tag : preferences) {
    if (std::optional<Language> found = FindLanguage(tag)) return *found;
  }
  return Language();
}

Language FromEnvironment(const EnvironmentReader& get) {
  std::optional<std::string> locale = Set(get, "LC_ALL");
  if (!locale) locale = Set(get, "LC_MESSAGES");
  if (!locale) locale = Set(get, "LANG");
  if (locale && IsCLocale(*locale)) return Language();
  std::vector<std::string> preferences;
  if (std::optional<std::string> list = Set(get, "LANGUAGE")) preferences = SplitColons(*list);
  if (locale) preferences.push_back(*locale);
  return FirstAvailable(preferences);
}

std::optional<std::string> LangOption(std::string_view argument) {
  constexpr std::string_view kOption = "--lang";
  if (argument == kOption) return std::string();
  if (argument.substr(0, kOption.size() + 1) != "--lang=") return std::nullopt;
  return std::string(argument.substr(kOption.size() + 1));
}

std::optional<std::string> LangQueryParameter(std::string_view query) {
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == "lang") {
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace padwright::text
