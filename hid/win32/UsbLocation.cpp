#include "hid/win32/UsbLocation.h"

#include <algorithm>
#include <cctype>

namespace padwright::win32 {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) ==
                  std::toupper(static_cast<unsigned char>(b));
         });
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), part)) return true;
  }
  return false;
}

// The first string of a multi-string, or of a plain string, without its terminator.
std::string_view FirstString(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

}  // namespace

bool IsUsbDeviceInstance(std::string_view instanceId) {
  if (!StartsWithNoCase(instanceId, "USB\\")) return false;
  // The middle part is the device's hardware identity; an interface of a composite device adds
  // "&MI_nn" to it, a root hub is "ROOT_HUB…".
  std::string_view identity = instanceId.substr(4);
  identity = identity.substr(0, identity.find('\\'));
  return !identity.empty() && !ContainsNoCase(identity, "&MI_") &&
         !StartsWithNoCase(identity, "ROOT_HUB");
}

std::string PortFromLocation(std::string_view locationPaths, std::string_view locationInformation) {
  const std::string_view path = FirstString(locationPaths);
  if (!path.empty()) return std::string(path);
  return std::string(FirstString(locationInformation));
}

}  // namespace padwright::win32
