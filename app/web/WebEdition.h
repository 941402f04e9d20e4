// The edition the page updates: its build-time data with its firmware text, which the page
// carries apart, compressed (EditionApart.h; editions/NAME.js beside the page, loaded before the
// program by first.js). The text is unpacked once by the browser's own gzip decoder; the profile
// lives as long as this object and is like every other program's.
#pragma once

#include <optional>
#include <string>

#include "editions/EditionApart.h"
#include "editions/EditionProfile.h"

namespace padwright::web {

class WebEdition {
 public:
  // The edition with its text; nothing when the page could not load or unpack the text.
  static std::optional<WebEdition> Load(const EditionApart& edition);

  WebEdition(const WebEdition&) = delete;
  WebEdition& operator=(const WebEdition&) = delete;
  WebEdition(WebEdition&& other) noexcept;
  WebEdition& operator=(WebEdition&&) = delete;
  ~WebEdition() = default;

  const EditionProfile& profile() const { return profile_; }

 private:
  WebEdition(const EditionApart& edition, std::string hexText);

  std::string hexText_;
  EditionProfile profile_;
};

}  // namespace padwright::web
