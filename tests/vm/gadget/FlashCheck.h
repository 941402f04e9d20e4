// Whether a loader's flash, as the gadget wrote it out, holds an edition's image as the loader
// stores it (deciphered for an enciphered edition).
#pragma once

#include <string>

#include "editions/EditionProfile.h"

namespace padwright::vmtest {

struct FlashVerdict {
  bool holdsImage = false;
  std::string text;  // what was found, with the first differing address
};

FlashVerdict CheckFlash(const std::string& flashFile, const EditionProfile& edition);

}  // namespace padwright::vmtest
