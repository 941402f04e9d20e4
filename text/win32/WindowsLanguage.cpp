#include "text/win32/WindowsLanguage.h"

#include <windows.h>

#include <string>
#include <vector>

#include "text/LanguageChoice.h"

namespace padwright::text {

namespace {

// A locale name ("de-DE") in ASCII; the names Windows gives are ASCII.
std::string Narrow(const wchar_t* name) {
  std::string out;
  for (const wchar_t* c = name; *c != L'\0'; ++c) out += static_cast<char>(*c & 0x7F);
  return out;
}

}  // namespace

Language FromWindowsUser() {
  std::vector<std::string> preferences;
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LCID ui = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (LCIDToLocaleName(ui, name, LOCALE_NAME_MAX_LENGTH, 0) > 0)
    preferences.push_back(Narrow(name));
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) {
    preferences.push_back(Narrow(name));
  }
  return FirstAvailable(preferences);
}

}  // namespace padwright::text
