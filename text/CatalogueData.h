// The shape of the catalogues the build compiles from po/*.po (po/tools/po_tables.py writes the
// tables). Only Language.cpp reads them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace padwright::text::detail {

struct Entry {
  std::string_view id;      // the English text (the singular for a plural message)
  std::string_view plural;  // the English plural; empty for a plain message
  // The translations: one for a plain message, one per plural form otherwise.
  std::span<const std::string_view> forms;
};

struct Catalogue {
  std::string_view code;           // "de", "pt_BR", "qps" (the pseudo-language)
  std::string_view name;           // the language's own name for itself
  std::span<const Entry> entries;  // sorted by id, then plural
  unsigned (*pluralForm)(unsigned long n);
};

// Every compiled catalogue, English excluded (it is the source text), sorted by code.
std::span<const Catalogue> Catalogues();

}  // namespace padwright::text::detail
