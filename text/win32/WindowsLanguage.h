// The language of the Windows user: the user's UI language, then the user's locale.
#pragma once

#include "text/Language.h"

namespace padwright::text {

// The first of the two a catalogue serves; English when neither.
Language FromWindowsUser();

}  // namespace padwright::text
