/*
 * Turns a language tag into a Language and English source messages into that language's text.
 * FindLanguage normalises the tag and picks a compiled catalogue; a Language without one is
 * English. Calling a Language with a message looks the English text up as the key, takes the
 * translation or keeps the English where there is none, and only then fills in the arguments, so a
 * translation may place its placeholders in another order.
 */
#include "text/Language.h"

#include <algorithm>
#include <span>

#include "text/CatalogueData.h"

namespace padwright::text {

namespace {

// Binary search, which relies on the entries being sorted by id, then plural. A plain message is
// looked up with an empty plural, so it stays distinct from a plural message with the same id.
const detail::Entry* Find(const detail::Catalogue& catalogue, std::string_view id,
                          std::string_view plural) {
  const auto entries = catalogue.entries;
  const auto less = [](const detail::Entry& e, std::pair<std::string_view, std::string_view> k) {
    return std::pair(e.id, e.plural) < k;
  };
  const auto it = std::lower_bound(entries.begin(), entries.end(), std::pair(id, plural), less);
  if (it == entries.end() || it->id != id || it->plural != plural) return nullptr;
  return &*it;
}

const detail::Catalogue* CatalogueOf(std::string_view code) {
  for (const detail::Catalogue& c : detail::Catalogues()) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

// Lets a tag without a catalogue of its own region use the language's sole one: with pt_BR the
// only "pt" code, both "pt" and "pt_PT" get it.
const detail::Catalogue* OnlyCatalogueOfLanguage(std::string_view language) {
  const detail::Catalogue* found = nullptr;
  for (const detail::Catalogue& c : detail::Catalogues()) {
    const std::string_view own = c.code.substr(0, c.code.find('_'));
    if (own != language) continue;
    if (found != nullptr) return nullptr;  // several regions: none is the language's own
    found = &c;
  }
  return found;
}

// Language tags are ASCII: their case is changed without the C library's locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Works in one pass and does not scan inserted values again, so braces inside a value stay as they
// are. With n = 5, "{{n}} {n}" becomes "{n} 5". A placeholder whose name is not among the
// arguments is copied unchanged.
std::string FillArgs(std::string_view text, std::span<const Arg> args) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      out += c;
      i += 2;
      continue;
    }
    if (c == '{') {
      const std::size_t close = text.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view name = text.substr(i + 1, close - i - 1);
        const auto arg =
            std::find_if(args.begin(), args.end(), [&](const Arg& a) { return a.name == name; });
        if (arg != args.end()) {
          out += arg->value;
          i = close + 1;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string_view Language::code() const {
  return catalogue_ ? catalogue_->code : "en";
}

std::string_view Language::name() const {
  return catalogue_ ? catalogue_->name : "English";
}

std::string Language::operator()(Message message, std::initializer_list<Arg> args) const {
  std::string_view text = message.source;
  if (catalogue_ != nullptr) {
    if (const detail::Entry* e = Find(*catalogue_, message.source, {}); e && !e->forms.empty()) {
      text = e->forms[0];
    }
  }
  return Fill(text, args);
}

std::string Language::operator()(PluralMessage message, unsigned long n,
                                 std::initializer_list<Arg> args) const {
  std::string_view text = n == 1 ? message.singular : message.plural;
  if (catalogue_ != nullptr) {
    const detail::Entry* e = Find(*catalogue_, message.singular, message.plural);
    if (e != nullptr) {
      // The catalogue's own rule picks the form, since languages differ in how many they have. An
      // index beyond the entry's forms leaves the English text chosen above.
      const unsigned form = catalogue_->pluralForm(n);
      if (form < e->forms.size()) text = e->forms[form];
    }
  }
  std::vector<Arg> all(args);
  // {count} is supplied from n unless the caller passed its own, for instance a formatted number.
  if (std::none_of(all.begin(), all.end(), [](const Arg& a) { return a.name == "count"; })) {
    all.push_back({"count", std::to_string(n)});
  }
  return FillArgs(text, all);
}

std::string Fill(std::string_view text, std::initializer_list<Arg> args) {
  return FillArgs(text, std::span<const Arg>(args.begin(), args.size()));
}

std::optional<Language> FindLanguage(std::string_view tag) {
  // Drop the charset and the modifier of a POSIX locale ("de_DE.UTF-8@euro").
  tag = tag.substr(0, std::min(tag.find('.'), tag.find('@')));
  std::vector<std::string_view> parts;
  while (!tag.empty()) {
    const std::size_t cut = tag.find_first_of("-_");
    parts.push_back(tag.substr(0, cut));
    if (cut == std::string_view::npos) break;
    tag.remove_prefix(cut + 1);
  }
  // An empty tag, or one that starts with a separator or a charset, names no language.
  if (parts.empty() || parts[0].empty()) return std::nullopt;
  const std::string language = Lower(parts[0]);
  if (language == "c" || language == "posix" || language == "en") return Language();
  std::string script;
  std::string region;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // A script counts only before the region: "zh-Hans-CN" gives "hans" and "CN". Parts of other
    // lengths are ignored.
    if (parts[i].size() == 4 && script.empty() && region.empty()) {
      script = Lower(parts[i]);
    } else if ((parts[i].size() == 2 || parts[i].size() == 3) && region.empty()) {
      region = Upper(parts[i]);
    }
  }
  // Traditional Chinese is turned away before any catalogue lookup; otherwise "zh_TW" could end at
  // a sole zh catalogue of another region. An explicit script outweighs the region, so
  // "zh-Hans-TW" goes on.
  if (language == "zh") {
    const bool traditional =
        script == "hant" ||
        (script.empty() && (region == "TW" || region == "HK" || region == "MO"));
    if (traditional) return std::nullopt;
  }
  // From the most specific to the least: "pt-br" has become "pt_BR" by now, the spelling the exact
  // comparison needs.
  if (!region.empty()) {
    if (const detail::Catalogue* c = CatalogueOf(language + "_" + region)) return Language(c);
  }
  if (const detail::Catalogue* c = CatalogueOf(language)) return Language(c);
  if (const detail::Catalogue* c = OnlyCatalogueOfLanguage(language)) return Language(c);
  return std::nullopt;
}

std::vector<Language> AvailableLanguages() {
  // English has no catalogue, so it is added by hand and comes first.
  std::vector<Language> all{Language()};
  for (const detail::Catalogue& c : detail::Catalogues()) all.push_back(Language(&c));
  return all;
}

}  // namespace padwright::text
