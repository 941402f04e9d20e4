/*
 * Turns the variable-length name of a device-interface notice into a string. The size in the
 * header bounds every read, so the name needs no terminating zero. 8-bit names are copied as they
 * are, and UTF-16 names are converted to the ANSI code page.
 */
#include "hid/win32/DeviceNotice.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace padwright::win32 {

std::string NoticeInterfacePath(const DEV_BROADCAST_HDR& header) {
  if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return {};
  constexpr std::size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  if (header.dbch_size <= offset) return {};
  const std::size_t room = header.dbch_size - offset;
  const char* name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A&>(header).dbcc_name;
  const bool wide = room >= 4 && name[0] != '\0' && name[1] == '\0';
  if (!wide) return std::string(name, strnlen(name, room));

  std::wstring path;
  // Two bytes per step, and an odd last byte is ignored: with room 5, units are read at 0 and 2
  // only.
  for (std::size_t i = 0; i + 1 < room; i += 2) {
    wchar_t unit = 0;
    std::memcpy(&unit, name + i, sizeof(unit));
    if (unit == L'\0') break;
    path.push_back(unit);
  }
  const int size = ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), narrow.data(),
                          size, nullptr, nullptr);
  }
  return narrow;
}

}  // namespace padwright::win32
