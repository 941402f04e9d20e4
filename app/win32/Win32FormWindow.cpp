#include "app/win32/Win32FormWindow.h"

#include <commctrl.h>
#include <dbt.h>
#include <uxtheme.h>
#include <vssym32.h>
#include <wincodec.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "hid/win32/Win32DeviceServices.h"

namespace padwright::win32 {
namespace {

constexpr UINT_PTR kTimer1Id = 1;
constexpr UINT_PTR kTimer3Id = 3;
constexpr UINT_PTR kIdleTimerId = 100;
constexpr DWORD kFormStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME;
// The design's cream as a back-buffer pixel (0xAARRGGBB).
constexpr std::uint32_t kCreamPixel = 0x00FFFBF0;
static_assert(kCream == 0xF0FBFF, "the cream pixel follows the design's colour");

// An owned COM interface pointer.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** put() { return &p_; }

 private:
  T* p_ = nullptr;
};

// A theme handle for drawing the buttons in the current visual style.
class ThemeHandle {
 public:
  ThemeHandle(HWND window, const wchar_t* classes)
      : theme_(::IsAppThemed() ? ::OpenThemeData(window, classes) : nullptr) {}
  ~ThemeHandle() {
    if (theme_) ::CloseThemeData(theme_);
  }
  ThemeHandle(const ThemeHandle&) = delete;
  ThemeHandle& operator=(const ThemeHandle&) = delete;
  HTHEME get() const { return theme_; }

 private:
  HTHEME theme_;
};

// A memory DC holding a DIB section for one paint.
class BufferDc {
 public:
  BufferDc(HDC reference, int width, int height, const std::vector<std::uint32_t>& pixels)
      : dc_(::CreateCompatibleDC(reference)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = ::CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc_ && bitmap_ && bits) {
      std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
      old_ = ::SelectObject(dc_, bitmap_);
    }
  }
  ~BufferDc() {
    if (old_) ::SelectObject(dc_, old_);
    if (bitmap_) ::DeleteObject(bitmap_);
    if (dc_) ::DeleteDC(dc_);
  }
  BufferDc(const BufferDc&) = delete;
  BufferDc& operator=(const BufferDc&) = delete;
  HDC get() const { return old_ ? dc_ : nullptr; }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

Picture DecodePng(IWICImagingFactory* factory, HINSTANCE instance, int resource) {
  HRSRC info = ::FindResourceA(instance, MAKEINTRESOURCEA(resource), MAKEINTRESOURCEA(10));
  HGLOBAL loaded = info ? ::LoadResource(instance, info) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  const DWORD size = info ? ::SizeofResource(instance, info) : 0;
  if (bytes == nullptr || size == 0) throw std::runtime_error("A picture resource is missing.");

  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  UINT width = 0;
  UINT height = 0;
  bool ok =
      SUCCEEDED(factory->CreateStream(stream.put())) &&
      SUCCEEDED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), size)) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                 WICDecodeMetadataCacheOnLoad, decoder.put())) &&
      SUCCEEDED(decoder->GetFrame(0, frame.put())) &&
      SUCCEEDED(factory->CreateFormatConverter(converter.put())) &&
      SUCCEEDED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA,
                                      WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&width, &height));
  Picture picture;
  if (ok) {
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    ok = SUCCEEDED(converter->CopyPixels(nullptr, width * 4,
                                         static_cast<UINT>(picture.pixels.size() * 4),
                                         reinterpret_cast<BYTE*>(picture.pixels.data())));
  }
  if (!ok) throw std::runtime_error("A picture could not be decoded.");
  return picture;
}

bool IsInput(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) ||
         message == WM_NCMOUSEHOVER || message == WM_NCMOUSELEAVE || message == WM_MOUSEHOVER ||
         message == WM_MOUSELEAVE || message == WM_SYSCOMMAND || message == WM_CLOSE;
}

}  // namespace

void BlendPicture(std::vector<std::uint32_t>& target, int targetWidth, const Picture& picture,
                  int left, int top, const Rect& clip) {
  const int targetHeight = targetWidth > 0 ? static_cast<int>(target.size()) / targetWidth : 0;
  const int x0 = std::max({left, clip.left, 0});
  const int y0 = std::max({top, clip.top, 0});
  const int x1 = std::min({left + picture.width, clip.left + clip.width, targetWidth});
  const int y1 = std::min({top + picture.height, clip.top + clip.height, targetHeight});
  for (int y = y0; y < y1; ++y) {
    const std::uint32_t* src = &picture.pixels[static_cast<std::size_t>(y - top) * picture.width];
    std::uint32_t* dst = &target[static_cast<std::size_t>(y) * targetWidth];
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t s = src[x - left];
      const std::uint32_t alpha = s >> 24;
      if (alpha == 0) continue;
      if (alpha == 255) {
        dst[x] = s;
        continue;
      }
      // Premultiplied "over": d = s + d * (255 - a) / 255, per channel.
      const std::uint32_t d = dst[x];
      std::uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sc = (s >> shift) & 0xFF;
        const std::uint32_t dc = (d >> shift) & 0xFF;
        const std::uint32_t v = sc + (dc * (255 - alpha) + 127) / 255;
        out |= std::min<std::uint32_t>(v, 255) << shift;
      }
      dst[x] = out;
    }
  }
}

Win32FormWindow::Win32FormWindow(HINSTANCE instance, const std::string& caption)
    : instance_(instance),
      backBuffer_(static_cast<std::size_t>(kClientWidth) * kClientHeight, kCreamPixel) {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put())))) {
    throw std::runtime_error("The Windows Imaging Component is not available.");
  }
  for (const ControlDesign& c : FormDesign()) {
    if (c.kind != ControlKind::Picture && c.kind != ControlKind::Strip) continue;
    pictures_[c.id] =
        DecodePng(factory.get(), instance, kPictureResourceBase + static_cast<int>(c.id));
    pictureVisible_[c.id] = c.visible;
  }

  icon_.reset(static_cast<HICON>(::LoadImageA(instance, MAKEINTRESOURCEA(kIconResource), IMAGE_ICON,
                                              32, 32, LR_DEFAULTCOLOR)));
  smallIcon_.reset(static_cast<HICON>(::LoadImageA(
      instance, MAKEINTRESOURCEA(kIconResource), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
      ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));

  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &Win32FormWindow::WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon_.get();
  windowClass.hIconSm = smallIcon_.get();
  windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = nullptr;  // the back buffer paints everything
  windowClass.lpszClassName = kFormClassName;
  if (!::RegisterClassExA(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("The window class could not be registered.");
  }

  RECT frame{0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  // WM_NCCREATE hands the new window to hwnd_, so it is owned from its first message on.
  ::CreateWindowExA(kFormExStyle, kFormClassName, caption.c_str(), kFormStyle, kFormLeft, kFormTop,
                    frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance,
                    this);
  if (!hwnd_) throw std::runtime_error("The window could not be created.");
  CreateControls();
}

Win32FormWindow::~Win32FormWindow() {
  devices_.reset();  // unregistered while the window is still there
}

void Win32FormWindow::CreateControls() {
  buttonFont_.reset(::CreateFontA(-kButtonFontHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                  DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif"));
  for (const ControlDesign& c : FormDesign()) {
    HWND child = nullptr;
    const DWORD visible = c.visible ? WS_VISIBLE : 0;
    if (c.kind == ControlKind::Button) {
      const std::string text(c.caption);
      child = ::CreateWindowExA(0, "BUTTON", text.c_str(),
                                WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | BS_OWNERDRAW | visible,
                                c.bounds.left, c.bounds.top, c.bounds.width, c.bounds.height,
                                hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                                instance_, nullptr);
      if (child)
        ::SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_.get()), FALSE);
    } else if (c.kind == ControlKind::ProgressBar) {
      child = ::CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_CLIPSIBLINGS | visible,
                                c.bounds.left, c.bounds.top, c.bounds.width, c.bounds.height,
                                hwnd(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                                instance_, nullptr);
      if (child) ::SendMessageA(child, PBM_SETRANGE32, 0, kProgressMaximum);
    } else {
      continue;  // pictures are painted by the window; the text box is never shown
    }
    if (child == nullptr) throw std::runtime_error("A control could not be created.");
    children_[c.id] = child;
    childById_[static_cast<int>(c.id)] = c.id;
  }
  // Stack the controls explicitly in design order, the last one on top: without this the
  // first-created sibling would end up above the others.
  for (const ControlDesign& c : FormDesign()) {
    if (auto it = children_.find(c.id); it != children_.end()) {
      ::SetWindowPos(it->second, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
}

void Win32FormWindow::SetEvents(FormEvents events) {
  events_ = std::move(events);
  if (events_.idle) {
    ::SetTimer(hwnd(), kIdleTimerId, events_.idleInterval, nullptr);
  } else {
    ::KillTimer(hwnd(), kIdleTimerId);
  }
}

void Win32FormWindow::ListenForDevices(std::unique_ptr<DeviceNotifications> registration) {
  devices_ = std::move(registration);
}

void Win32FormWindow::DeliverQueuedDeviceEvents() {
  if (devices_ == nullptr) return;
  for (const DeviceEvent& event : devices_->TakePending()) {
    if (events_.deviceChange) events_.deviceChange(event);
  }
}

void Win32FormWindow::Show(int showCommand) {
  ::ShowWindow(hwnd(), showCommand);
  ::UpdateWindow(hwnd());
}

int Win32FormWindow::Run() {
  MSG msg;
  while (!quit_) {
    const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      exitCode_ = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) throw std::runtime_error("The message loop failed.");
    Dispatch(msg);
  }
  return exitCode_;
}

void Win32FormWindow::Dispatch(const MSG& msg) {
  ::TranslateMessage(&msg);
  ::DispatchMessageA(&msg);
}

void Win32FormWindow::SetControlVisible(ControlId id, bool visible) {
  if (auto it = children_.find(id); it != children_.end()) {
    // Showing a control leaves the stacking order as it is.
    ::ShowWindow(it->second, visible ? SW_SHOWNA : SW_HIDE);
    return;
  }
  auto it = pictureVisible_.find(id);
  if (it == pictureVisible_.end() || it->second == visible) return;
  it->second = visible;
  if (hwnd()) {
    const Rect& b = DesignOf(id).bounds;
    const RECT area{b.left, b.top, b.left + b.width, b.top + b.height};
    ::InvalidateRect(hwnd(), &area, FALSE);
  }
}

void Win32FormWindow::SetProgressPosition(int position) {
  if (auto it = children_.find(ControlId::ProgressBar1); it != children_.end()) {
    ::SendMessageA(it->second, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
}

void Win32FormWindow::SetTimer(TimerId timer, Milliseconds interval, bool enabled) {
  if (hwnd() == nullptr) return;
  const UINT_PTR id = timer == TimerId::Timer1 ? kTimer1Id : kTimer3Id;
  if (enabled) {
    ::SetTimer(hwnd(), id, interval, nullptr);  // restarts a running timer's interval
  } else {
    ::KillTimer(hwnd(), id);
  }
}

void Win32FormWindow::ProcessMessages() {
  if (events_.pumping) events_.pumping();
  MSG msg;
  while (!quit_ && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit_ = true;
      exitCode_ = static_cast<int>(msg.wParam);
      break;
    }
    Dispatch(msg);
  }
}

void Win32FormWindow::RepaintNow() {
  if (hwnd()) {
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
}

void Win32FormWindow::KeepPainted() {
  if (!hwnd()) return;
  // A window that failed to validate its region would post WM_PAINT again at once: a bounded
  // number of rounds, then the synchronous update paints whatever is left.
  constexpr int kMostPaintMessages = 64;
  MSG message{};
  for (int i = 0;
       i < kMostPaintMessages && ::PeekMessageA(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE);
       ++i) {
    ::DispatchMessageA(&message);
  }
  ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Win32FormWindow::ResultPause(Milliseconds ms) {
  const DWORD start = ::GetTickCount();
  pausing_ = true;
  for (;;) {
    const DWORD spent = ::GetTickCount() - start;
    if (spent >= ms || quit_) break;
    // Sleep in the OS until a message comes or the pause is over.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, ms - spent, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit_ = true;
        exitCode_ = static_cast<int>(msg.wParam);
        break;
      }
      if (IsInput(msg.message)) continue;  // the window takes no input while it pauses
      Dispatch(msg);
    }
  }
  pausing_ = false;
}

void Win32FormWindow::CloseWindow() {
  if (hwnd()) ::DestroyWindow(hwnd());
}

LRESULT CALLBACK Win32FormWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    auto* self = static_cast<Win32FormWindow*>(create->lpCreateParams);
    self->hwnd_.reset(hwnd);
    ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32FormWindow*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcA(hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT Win32FormWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the back buffer covers the whole client area
    case WM_PAINT:
      Paint();
      return 0;
    case WM_DRAWITEM:
      DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        auto it = childById_.find(LOWORD(wParam));
        if (it != childById_.end() && events_.click) {
          const Rect& b = DesignOf(it->second).bounds;
          events_.click(b.left + b.width / 2, b.top + b.height / 2);
        }
        return 0;
      }
      break;
    case WM_TIMER:
      if (wParam == kTimer1Id && events_.timer) {
        events_.timer(TimerId::Timer1);
      } else if (wParam == kTimer3Id && events_.timer) {
        events_.timer(TimerId::Timer3);
      } else if (wParam == kIdleTimerId) {
        if (events_.idle) events_.idle();
        DeliverQueuedDeviceEvents();
      }
      return 0;
    case WM_DEVICECHANGE:
      if (events_.deviceChange) events_.deviceChange(DeviceEventFromMessage(wParam, lParam));
      break;  // and on to the default handling
    case WM_CLOSE:
      if (!pausing_ && events_.closeRequest) events_.closeRequest();
      return 0;
    case WM_DESTROY:
      ::KillTimer(hwnd(), kTimer1Id);
      ::KillTimer(hwnd(), kTimer3Id);
      ::KillTimer(hwnd(), kIdleTimerId);
      devices_.reset();
      children_.clear();
      // Being destroyed already: no longer ours to destroy.
      static_cast<void>(hwnd_.release());
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcA(hwnd(), message, wParam, lParam);
}

void Win32FormWindow::Paint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd(), &ps);
  std::fill(backBuffer_.begin(), backBuffer_.end(), kCreamPixel);
  for (const ControlDesign& c : FormDesign()) {  // lowest first
    auto visible = pictureVisible_.find(c.id);
    if (visible == pictureVisible_.end() || !visible->second) continue;
    BlendPicture(backBuffer_, kClientWidth, pictures_.at(c.id), c.bounds.left, c.bounds.top,
                 c.bounds);
  }
  BufferDc buffer(dc, kClientWidth, kClientHeight, backBuffer_);
  if (buffer.get()) {
    ::BitBlt(dc, 0, 0, kClientWidth, kClientHeight, buffer.get(), 0, 0, SRCCOPY);
  }
  ::EndPaint(hwnd(), &ps);
}

void Win32FormWindow::DrawButton(const DRAWITEMSTRUCT& item) {
  RECT area = item.rcItem;
  HDC dc = item.hDC;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const ThemeHandle theme(item.hwndItem, L"BUTTON");
  if (theme.get()) {
    const int state = pressed                        ? PBS_PRESSED
                      : (item.itemState & ODS_FOCUS) ? PBS_DEFAULTED
                                                     : PBS_NORMAL;
    // The rounded corners show the window's cream.
    const UniqueBrush cream(::CreateSolidBrush(kCream));
    ::FillRect(dc, &area, cream.get());
    ::DrawThemeBackground(theme.get(), dc, BP_PUSHBUTTON, state, &area, nullptr);
  } else {
    ::DrawFrameControl(dc, &area, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
  }
  char text[64] = {};
  ::GetWindowTextA(item.hwndItem, text, sizeof(text));
  HGDIOBJ oldFont = ::SelectObject(dc, buttonFont_.get());
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHT));
  RECT textArea = area;
  if (pressed) ::OffsetRect(&textArea, 1, 1);
  ::DrawTextA(dc, text, -1, &textArea, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ::SelectObject(dc, oldFont);
  if (item.itemState & ODS_FOCUS) {
    RECT focus = area;
    ::InflateRect(&focus, -4, -4);
    ::DrawFocusRect(dc, &focus);
  }
}

}  // namespace padwright::win32
