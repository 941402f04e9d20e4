// Owning wrappers for the window's user-interface handles: GDI objects, icons and the window.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace padwright::win32 {

struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};

struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};

// Detaches the window from its owner object first, so that the messages of its destruction no
// longer reach an object that is going away.
struct WindowDeleter {
  void operator()(HWND window) const {
    ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
  }
};

using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;
using UniqueBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiObjectDeleter>;
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;

}  // namespace padwright::win32
