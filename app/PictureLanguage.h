// Where the pictures of a language are: the English ones are the files of assets/
// ("Image10@2x.png"), every other language's have the same names in a folder named by the
// language's code ("ja/Image10@2x.png", "pt_BR/Image23.png", "qps/..." for the pseudo-language),
// as assets/render-languages.sh writes them. The pictures carry no other words, so a front that
// finds no file of the language (a set not shipped) shows the English file and names it with
// PictureText.
#pragma once

#include <string>
#include <string_view>

#include "text/Language.h"

namespace padwright {

inline std::string PictureFileIn(const text::Language& language, std::string_view englishFile) {
  if (language.english()) return std::string(englishFile);
  std::string file(language.code());
  file += '/';
  file += englishFile;
  return file;
}

}  // namespace padwright
