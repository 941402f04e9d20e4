// The editions the page updates, unpacked from the compressed texts it carries (PackedEdition.h)
// by the browser's own gzip decoder, once, before the window opens. They live as long as this
// object; their profiles are like those of every other program.
#pragma once

#include <string>

#include "editions/EditionProfile.h"
#include "editions/PackedEdition.h"

namespace padwright::web {

class WebEditions {
 public:
  // Unpacks both editions; throws std::runtime_error when the browser cannot.
  WebEditions();
  WebEditions(const WebEditions&) = delete;
  WebEditions& operator=(const WebEditions&) = delete;

  const EditionProfile& second() const { return second_.profile; }
  const EditionProfile& third() const { return third_.profile; }

 private:
  struct Unpacked {
    explicit Unpacked(const PackedEdition& packed);
    std::string hexText;
    EditionProfile profile;
  };

  Unpacked second_;
  Unpacked third_;
};

}  // namespace padwright::web
