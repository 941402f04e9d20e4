// What a WM_DEVICECHANGE broadcast header names: the interface path of a device-interface notice.
#pragma once

#include <windows.h>

#include <dbt.h>

#include <string>

namespace padwright::win32 {

// The path a device-interface notice names; empty when the header is of another kind or carries
// no path. The window is registered with RegisterDeviceNotificationA, whose notices carry the
// path in 8-bit characters; some systems (wine) hand such a window the path in UTF-16 all the
// same. A path is never one character long, so a name whose second byte is zero is taken as
// UTF-16 and converted.
std::string NoticeInterfacePath(const DEV_BROADCAST_HDR& header);

}  // namespace padwright::win32
