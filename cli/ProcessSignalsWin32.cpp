// Requests from outside on Windows: the console's control handler (Ctrl-C, Ctrl-Break, the
// console closing, the session ending), which the system calls on a thread of its own. Windows
// tells of a console resized only through its input queue, so no resize is ever noted here.
#include <windows.h>

#include "cli/ProcessSignals.h"

namespace padwright::cli {

namespace {

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ProcessSignals::OnStopRequest();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void ProcessSignals::InstallHandlers() {
  ::SetConsoleCtrlHandler(&OnControl, TRUE);
}

void ProcessSignals::RemoveHandlers() {
  ::SetConsoleCtrlHandler(&OnControl, FALSE);
}

void ProcessSignals::WriteRaw(Stream stream, const std::string& text) {
  const HANDLE handle =
      ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
    if (!::WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}

void ProcessSignals::ExitAtOnce(int exitCode) {
  ::ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace padwright::cli
