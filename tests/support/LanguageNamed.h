// The catalogue of a language code the tests know is there ("de", "ja", "qps"); a code without
// one fails the test and gives English.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "text/Language.h"

namespace padwright::testing {

inline text::Language LanguageNamed(const char* code) {
  const std::optional<text::Language> language = text::FindLanguage(code);
  EXPECT_TRUE(language) << code;
  return language.value_or(text::Language());
}

}  // namespace padwright::testing
