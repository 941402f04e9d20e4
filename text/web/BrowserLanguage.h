// The language of the person at the page: "?lang=" in the page's address, then the browser's
// languages (navigator.languages, most preferred first).
#pragma once

#include "text/Language.h"

namespace padwright::text {

// The page's language; English when neither names a catalogue.
Language FromBrowser();

}  // namespace padwright::text
