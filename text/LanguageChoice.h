// Which language a program speaks: the person's override first, then what the system says.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/Language.h"

namespace padwright::text {

// The first language of a preference list (most preferred first) that a catalogue serves, or
// English when none does or an entry names English. Tags as FindLanguage takes them.
Language FirstAvailable(std::span<const std::string> preferences);

// The language from the environment, as gettext chooses a catalogue: the locale is the first
// non-empty of LC_ALL, LC_MESSAGES and LANG; LANGUAGE, a colon list ("pt_BR:pt:de"), comes before
// it. A locale that is exactly "C" or "POSIX" asks for the untranslated text and makes LANGUAGE
// count for nothing, as in gettext; "C.UTF-8" names English but leaves LANGUAGE in force (also
// as in gettext, and the usual locale of containers and CI). One difference: when no locale
// variable is set at all, LANGUAGE still counts (gettext would take the unset locale for "C"),
// since these programs write UTF-8 whatever the locale's charset. `get` reads a variable (empty
// or nullopt: unset).
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
Language FromEnvironment(const EnvironmentReader& get);

// The value of a "--lang=TAG" argument, else nullopt ("--lang" alone gives an empty tag).
std::optional<std::string> LangOption(std::string_view argument);

// The value of the "lang" parameter of a URL query ("?lang=de&x=1", with or without the "?"),
// else nullopt.
std::optional<std::string> LangQueryParameter(std::string_view query);

// The override's tag is looked up with FindLanguage: nullopt there is for the front to say so (an
// unknown --lang is a usage error, an unknown ?lang is passed over).

}  // namespace padwright::text
