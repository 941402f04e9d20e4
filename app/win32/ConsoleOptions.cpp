/*
 * Splits a raw command line into words, takes the first known option among them as the request,
 * and turns a request into terminal text; the functions share no state.
 */
#include "app/win32/ConsoleOptions.h"

#include <vector>

namespace padwright::win32 {
namespace {

// Splits a command line at blanks outside double quotes; the quotes themselves are dropped.
std::vector<std::string> Split(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote alone starts a word, so "" yields an empty word and keeps its place in the count.
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(std::move(word));
      // The moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  // The last word has no blank after it; an unclosed quote also ends here, blanks included.
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace

ConsoleRequest ParseConsoleRequest(std::string_view commandLine) {
  const std::vector<std::string> words = Split(commandLine);
  // Word 0 is the program's name: "C:\My Apps\p.exe" -V gives two words, and the search starts at
  // -V.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--help" || w == "-h" || w == "/?") return ConsoleRequest::Help;
    if (w == "--version" || w == "-V") return ConsoleRequest::Version;
  }
  return ConsoleRequest::None;
}

// None matches neither branch and gives an empty string.
std::string ConsoleText(ConsoleRequest request, std::string_view product,
                        std::string_view version) {
  std::string text;
  if (request == ConsoleRequest::Version) {
    text.append(product).append(" ").append(version).append("\r\n");
  } else if (request == ConsoleRequest::Help) {
    text.append("Usage: Padwright.exe [--help | --version]\r\n\r\n")
        .append(product)
        .append(
            "\r\nupdates the pad's firmware. Started without options it opens its window: hold\r\n"
            "L3 and the D-pad to the right while plugging the pad in, then press Update.\r\n"
            "\r\n"
            "  --help     show this text and exit\r\n"
            "  --version  show the version and exit\r\n");
  }
  return text;
}

}  // namespace padwright::win32
