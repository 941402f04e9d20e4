// An edition's build-time data without its HEX text, for a program that carries the text apart:
// the web page fetches only the chosen edition's text, compressed, as a file of its own beside
// it. With the text in hand it makes an EditionProfile like any other program's.
#pragma once

#include <cstdint>
#include <string_view>

namespace padwright {

struct EditionApart {
  std::string_view name;
  std::string_view caption;
  std::uint16_t expectedChecksum = 0;
  bool enciphered = false;
};

const EditionApart& SecondEditionApart();
const EditionApart& ThirdEditionApart();

}  // namespace padwright
