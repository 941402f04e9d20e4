// The language texts are shown in, and the lookup of a text in its catalogue. English is the
// source text and needs no catalogue; a text a catalogue lacks is shown in English.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/Message.h"

namespace padwright::text {

namespace detail {
struct Catalogue;
}

class Language {
 public:
  // English, the source text.
  Language() = default;

  // The catalogue's code ("en", "de", "pt_BR", "zh_CN", "qps").
  std::string_view code() const;
  // The language's name for itself ("Deutsch").
  std::string_view name() const;
  bool english() const { return catalogue_ == nullptr; }

  // The text in this language with its placeholders filled in. A text without a translation
  // stays English; a placeholder without a value stays as it is written.
  std::string operator()(Message message, std::initializer_list<Arg> args = {}) const;
  // The form for the count n; {count} is n unless args give it.
  std::string operator()(PluralMessage message, unsigned long n,
                         std::initializer_list<Arg> args = {}) const;

  friend bool operator==(const Language& a, const Language& b) {
    return a.catalogue_ == b.catalogue_;
  }

 private:
  friend std::optional<Language> FindLanguage(std::string_view tag);
  friend std::vector<Language> AvailableLanguages();
  explicit Language(const detail::Catalogue* catalogue) : catalogue_(catalogue) {}

  const detail::Catalogue* catalogue_ = nullptr;
};

// The language a tag names, in any of the forms people and systems write: "de", "de_DE.UTF-8",
// "de-DE", "sr@latin", "pt-BR", "zh-Hans-CN". Tried in this order: the language with its region,
// the language alone, then the one catalogue of that language for another region (pt and pt-PT
// get pt_BR, zh and zh-SG get zh_CN; but a Traditional Chinese region or script, zh-TW, zh-HK,
// zh-MO, zh-Hant, gets none, since Simplified is not their writing). "en" and its regions, "C"
// and "POSIX" name English. Empty when no catalogue serves the tag.
std::optional<Language> FindLanguage(std::string_view tag);

// English and every compiled language, English first.
std::vector<Language> AvailableLanguages();

// Fills {name} placeholders of a text; {{ and }} stand for braces.
std::string Fill(std::string_view text, std::initializer_list<Arg> args);

}  // namespace padwright::text
