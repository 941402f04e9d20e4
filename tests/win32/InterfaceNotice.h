// A device-interface notice as Windows sends it with WM_DEVICECHANGE: the broadcast header with
// the interface's path behind it. Shared by the Windows tests and their automation helper.
#pragma once

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace padwright::win32test {

struct InterfaceNotice {
  DEV_BROADCAST_DEVICEINTERFACE_A header;
  char rest[260];
};

// A path longer than the notice holds is cut, as the system never sends one that long.
inline InterfaceNotice NoticeFor(std::string_view path, const GUID& interfaceClass = GUID{}) {
  InterfaceNotice notice{};
  const std::size_t length = std::min(path.size(), sizeof(notice.rest) - 1);
  notice.header.dbcc_size =
      static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + length + 1);
  notice.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  notice.header.dbcc_classguid = interfaceClass;
  std::memcpy(notice.header.dbcc_name, path.data(), length);
  return notice;
}

}  // namespace padwright::win32test
