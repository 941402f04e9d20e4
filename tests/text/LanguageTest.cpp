// The text layer on the compiled catalogues: lookup with placeholders and plural forms, the
// fallbacks from a tag to a catalogue, and the choice of language from the environment.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "text/CatalogueData.h"
#include "text/DisplayWidth.h"
#include "text/Language.h"
#include "text/LanguageChoice.h"

namespace padwright::text {
namespace {

// Most tests here walk a table: a local Case pairs an input with the wanted result, and
// SCOPED_TRACE names the row that failed. Tags are resolved through FindLanguage, and the text and
// plural tests build on that through Named, whose Language is then called like a function with a
// message. The environment tests pass their variables in from a map, so the locale of the machine
// running them has no effect. No state is shared between tests.
Language Named(const char* tag) {
  const std::optional<Language> found = FindLanguage(tag);
  // EXPECT, because ASSERT needs a function returning void. A missing catalogue is reported here
  // with its tag, and the English fallback below lets the caller go on without reading an empty
  // optional.
  EXPECT_TRUE(found.has_value()) << tag;
  return found.value_or(Language());
}

TEST(LanguageTest, FindsTheCatalogueOfATag) {
  struct Case {
    const char* tag;
    const char* code;  // nullptr: no catalogue serves it
  };
  // Letter case and the choice of '-' or '_' do not matter, and what follows '.' or '@' is
  // dropped: "fr_CA.utf8@euro" ends at "fr". For Chinese the script outweighs the region, so
  // "zh-Hant-CN" finds nothing although "zh-Hans-CN" does.
  for (const Case& c : {
           Case{"de", "de"},
           Case{"de_DE.UTF-8", "de"},
           Case{"de-AT", "de"},
           Case{"DE_de", "de"},
           Case{"fr_CA.utf8@euro", "fr"},
           Case{"pt_BR", "pt_BR"},
           Case{"pt-br", "pt_BR"},
           Case{"pt", "pt_BR"},  // the one Portuguese catalogue serves every region
           Case{"pt_PT", "pt_BR"},
           Case{"zh", "zh_CN"},
           Case{"zh_CN.GB18030", "zh_CN"},
           Case{"zh-Hans-CN", "zh_CN"},
           Case{"zh-SG", "zh_CN"},
           Case{"zh-TW", nullptr},  // Traditional Chinese is not served by Simplified
           Case{"zh_HK", nullptr},
           Case{"zh-Hant", nullptr},
           Case{"zh-Hant-CN", nullptr},
           Case{"ja_JP", "ja"},
           Case{"en", "en"},
           Case{"en_GB.UTF-8", "en"},
           Case{"C", "en"},
           Case{"POSIX", "en"},
           Case{"C.UTF-8", "en"},
           Case{"nl_NL", nullptr},
           Case{"sr@latin", nullptr},
           Case{"", nullptr},
           Case{"qps", "qps"},
       }) {
    SCOPED_TRACE(c.tag);
    const std::optional<Language> found = FindLanguage(c.tag);
    if (c.code == nullptr) {
      // The message after << is evaluated only when the expectation fails, and then `found` holds
      // a value to read.
      EXPECT_FALSE(found.has_value()) << found->code();
    } else {
      // ASSERT, since the next line dereferences `found`.
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->code(), c.code);
    }
  }
}

TEST(LanguageTest, LooksUpTextsAndFillsTheirPlaceholders) {
  struct Case {
    const char* tag;
    // Filled while the table is built, before any row is traced; a tag that Named cannot find is
    // therefore reported by Named itself.
    std::string got;
    const char* want;
  };
  const Message opened = Msg("{path}: cannot be opened: {reason} (error {code})");
  // A named list keeps its array alive to the end of the test, so several rows can share it.
  const std::initializer_list<Arg> args = {
      {"path", "/dev/hidraw3"}, {"reason", "Permission denied"}, {"code", "13"}};
  // The English text is the key in every language. Values go in untouched, which is why
  // "Permission denied" stays English within the French and Chinese sentences, while the
  // punctuation around it is the translation's own.
  for (const Case& c : {
           Case{"en", Language()(Msg("Update successful!")), "Update successful!"},
           Case{"de", Named("de")(Msg("Update successful!")), "Update erfolgreich!"},
           Case{"ja", Named("ja")(Msg("Update successful!")), "更新に成功しました！"},
           Case{"en", Language()(opened, args),
                "/dev/hidraw3: cannot be opened: Permission denied (error 13)"},
           Case{"fr", Named("fr")(opened, args),
                "/dev/hidraw3\u00a0: ouverture impossible\u00a0: Permission denied (erreur 13)"},
           Case{"zh_CN", Named("zh_CN")(opened, args),
                "/dev/hidraw3：无法打开：Permission denied（错误 13）"},
           // A text no catalogue has stays English, its placeholders filled all the same.
           Case{"de", Named("de")(Msg("No such text {x}"), {{"x", "here"}}), "No such text here"},
           // A placeholder without a value stays as written; doubled braces are braces.
           Case{"en", Language()(Msg("{a} and {b} {{c}}"), {{"a", "1"}}), "1 and {b} {c}"},
           // A value is not searched for placeholders again.
           Case{"en", Language()(Msg("{a}"), {{"a", "{b}"}, {"b", "x"}}), "{b}"},
       }) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(LanguageTest, ChoosesThePluralFormOfEachLanguage) {
  const PluralMessage bytes = MsgPlural("{count} byte", "{count} bytes");
  struct Case {
    const char* tag;
    unsigned long n;
    const char* want;
  };
  // The number fills {count} without an argument for it. French counts 0 as singular. Russian goes
  // by the last digits: 22 takes the form of 3, but 112 ends in 12 and takes that of 5. In Polish
  // only 1 itself is singular, so 21 gives "bajtów" where Russian 21 goes with 1.
  for (const Case& c : {
           Case{"en", 1, "1 byte"},    Case{"en", 0, "0 bytes"},
           Case{"fr", 0, "0 octet"},   Case{"fr", 1, "1 octet"},
           Case{"fr", 2, "2 octets"},  Case{"ru", 1, "1 байт"},
           Case{"ru", 3, "3 байта"},   Case{"ru", 5, "5 байт"},
           Case{"ru", 11, "11 байт"},  Case{"ru", 21, "21 байт"},
           Case{"ru", 22, "22 байта"}, Case{"ru", 112, "112 байт"},
           Case{"pl", 1, "1 bajt"},    Case{"pl", 4, "4 bajty"},
           Case{"pl", 5, "5 bajtów"},  Case{"pl", 12, "12 bajtów"},
           Case{"pl", 24, "24 bajty"}, Case{"pl", 21, "21 bajtów"},
           Case{"ja", 1, "1 バイト"},  Case{"ja", 2048, "2048 バイト"},
           Case{"ko", 7, "7바이트"},
       }) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.n));
    // The std::string makes this a comparison of characters, not of pointers.
    const Language language = c.tag == std::string("en") ? Language() : Named(c.tag);
    EXPECT_EQ(language(bytes, c.n), c.want);
  }
  // An untranslated plural text follows the English rule.
  EXPECT_EQ(Named("de")(MsgPlural("{count} apple", "{count} apples"), 1), "1 apple");
  EXPECT_EQ(Named("de")(MsgPlural("{count} apple", "{count} apples"), 2), "2 apples");
}

TEST(LanguageTest, EveryLanguageIsListedOnceWithItsOwnName) {
  std::map<std::string, std::string> names;
  for (const Language& l : AvailableLanguages()) {
    // emplace reports false for a code already in the map, so a language listed twice fails here.
    EXPECT_TRUE(names.emplace(std::string(l.code()), std::string(l.name())).second) << l.code();
  }
  // Checked before the lookups below, because operator[] would insert an empty name for a missing
  // code and change the size.
  EXPECT_EQ(names.size(), 12u);  // English, ten catalogues and the pseudo-language
  EXPECT_EQ(names["en"], "English");
  EXPECT_EQ(names["de"], "Deutsch");
  EXPECT_EQ(names["ja"], "日本語");
  EXPECT_EQ(names["pt_BR"], "Português (Brasil)");
}

// The compiled tables are in the order the lookup searches them, so every translation is found:
// each catalogue's own text for the English one, not the English text again.
TEST(LanguageTest, EveryCompiledTranslationIsFound) {
  for (const detail::Catalogue& catalogue : detail::Catalogues()) {
    SCOPED_TRACE(catalogue.code);
    const Language language = Named(std::string(catalogue.code).c_str());
    // A floor on the size, so that an empty or truncated table cannot pass merely by giving the
    // inner loop little to check.
    EXPECT_GT(catalogue.entries.size(), 40u);
    for (const detail::Entry& entry : catalogue.entries) {
      ASSERT_FALSE(entry.forms.empty()) << entry.id;
      // An empty plural marks a text with a single form, held in forms[0].
      if (entry.plural.empty()) {
        // With no values given, placeholders stay as written and the result can be compared with
        // the stored form.
        EXPECT_EQ(language(Message{entry.id}), entry.forms[0]) << entry.id;
      } else {
        // The count 1 selects the form, but would also replace {count}. Giving the placeholder its
        // own spelling as value puts it back, as values are not searched again.
        EXPECT_EQ(language(PluralMessage{entry.id, entry.plural}, 1, {{"count", "{count}"}}),
                  entry.forms[catalogue.pluralForm(1)])
            << entry.id;
      }
    }
  }
}

TEST(LanguageChoiceTest, FromTheEnvironmentAsGettextDoes) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    const char* code;
  };
  // The locale is the first non-empty one of LC_ALL, LC_MESSAGES and LANG. LANGUAGE goes before it
  // unless that locale is plain C or POSIX, and its entries are tried from the left: "nl:sv:pl:de"
  // passes over nl and sv and stops at pl. English counts as served, so "en:de" never reaches de.
  for (const Case& c : {
           Case{"nothing set", {}, "en"},
           Case{"LANG", {{"LANG", "de_DE.UTF-8"}}, "de"},
           Case{"LC_MESSAGES over LANG", {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}}, "fr"},
           Case{"LC_ALL over both",
                {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "es_ES"}},
                "es"},
           Case{"an empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "it_IT"}}, "it"},
           Case{"LANGUAGE over the locale", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ja"}}, "ja"},
           Case{"LANGUAGE alone", {{"LANGUAGE", "de"}}, "de"},
           Case{"LANGUAGE's first served entry",
                {{"LANGUAGE", "nl:sv:pl:de"}, {"LANG", "de_DE"}},
                "pl"},
           Case{"LANGUAGE's regions", {{"LANGUAGE", "pt_PT:de"}}, "pt_BR"},
           Case{"LANGUAGE's empty entries", {{"LANGUAGE", "::ko:"}}, "ko"},
           Case{"en in LANGUAGE stops the search", {{"LANGUAGE", "en:de"}}, "en"},
           Case{"LANGUAGE unserved: the locale",
                {{"LANGUAGE", "nl"}, {"LANG", "ru_RU.UTF-8"}},
                "ru"},
           Case{"nothing served", {{"LANGUAGE", "nl"}, {"LANG", "sv_SE"}}, "en"},
           Case{"the C locale ignores LANGUAGE", {{"LANGUAGE", "de"}, {"LC_ALL", "C"}}, "en"},
           Case{"C.UTF-8 keeps LANGUAGE", {{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, "de"},
           Case{"C.UTF-8 alone", {{"LANG", "C.UTF-8"}}, "en"},
           Case{"POSIX too", {{"LANGUAGE", "de"}, {"LC_MESSAGES", "POSIX"}}, "en"},
           Case{"C under LC_ALL wins", {{"LC_ALL", "C"}, {"LANG", "de_DE"}}, "en"},
       }) {
    SCOPED_TRACE(c.what);
    // Keeps unset (nullopt) apart from set but empty, so the empty LC_ALL row really hands over an
    // empty string.
    const Language chosen = FromEnvironment([&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(chosen.code(), c.code);
  }
}

// nullopt means the argument is something else; an empty string means the option is there without
// a value. "--language=de" must not match by its beginning.
TEST(LanguageChoiceTest, TheOverrides) {
  EXPECT_EQ(LangOption("--lang=de"), "de");
  EXPECT_EQ(LangOption("--lang=pt-BR"), "pt-BR");
  EXPECT_EQ(LangOption("--lang"), "");
  EXPECT_EQ(LangOption("--language=de"), std::nullopt);
  EXPECT_EQ(LangOption("--json"), std::nullopt);
  // The leading '?' is optional, a value ends at the next '&', and the whole key must match, so
  // "slang" is not "lang".
  EXPECT_EQ(LangQueryParameter("?lang=ja"), "ja");
  EXPECT_EQ(LangQueryParameter("demo=success&lang=zh-CN&x"), "zh-CN");
  EXPECT_EQ(LangQueryParameter("?slang=de"), std::nullopt);
  EXPECT_EQ(LangQueryParameter("?lang"), "");
  EXPECT_EQ(LangQueryParameter(""), std::nullopt);

  // The browser's list, most preferred first, as FromBrowser hands it on.
  const std::string browser[] = {"nl-NL", "zh-TW", "fr-CH", "de"};
  // nl-NL and zh-TW have no catalogue, fr-CH falls back to fr, and de is not needed.
  EXPECT_EQ(FirstAvailable(browser).code(), "fr");
  const std::string none[] = {"nl", "sv"};
  EXPECT_TRUE(FirstAvailable(none).english());
}

// Widths are columns, not bytes or characters: four katakana take 8 and " ID" takes 3, giving 11,
// while the two-byte "ä" takes one.
TEST(DisplayWidthTest, WideCharactersTakeTwoColumns) {
  EXPECT_EQ(DisplayWidth("Device ID"), 9u);
  EXPECT_EQ(DisplayWidth("Geräte-ID"), 9u);
  EXPECT_EQ(DisplayWidth("デバイス ID"), 11u);
  EXPECT_EQ(DisplayWidth("장치 ID"), 7u);
  EXPECT_EQ(DisplayWidth("e\u0301"), 1u);  // e and a combining acute
  // "设备" fills 4 columns, so two spaces reach 6. A text already wider than the target comes back
  // whole, never cut.
  EXPECT_EQ(PadToWidth("设备", 6), "设备  ");
  EXPECT_EQ(PadToWidth("longer", 3), "longer");
}

}  // namespace
}  // namespace padwright::text
