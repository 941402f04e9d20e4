// The wake-up on Windows: a manual-reset event object.
#include <windows.h>

#include <system_error>

#include "cli/WakeEvent.h"

namespace padwright::cli {

WakeEvent::WakeEvent() : wait_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), raise_(wait_) {
  if (wait_ == nullptr)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "CreateEvent");
}

WakeEvent::~WakeEvent() {
  ::CloseHandle(wait_);
}

void WakeEvent::Signal() const noexcept {
  ::SetEvent(raise_);
}

void WakeEvent::Drain() const noexcept {
  ::ResetEvent(wait_);
}

}  // namespace padwright::cli
