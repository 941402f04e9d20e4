#include "app/win32/Win32FormWindow.h"

#include <commctrl.h>
#include <dbt.h>
#include <uxtheme.h>
#include <vssym32.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/PictureText.h"
#include "hid/win32/Win32DeviceServices.h"
#include "text/Message.h"

namespace padwright::win32 {
namespace {

constexpr UINT_PTR kTimer1Id = 1;
constexpr UINT_PTR kTimer3Id = 3;
constexpr UINT_PTR kIdleTimerId = 100;
constexpr DWORD kFormStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME;
// The design's cream as a back-buffer pixel (0xAARRGGBB).
constexpr std::uint32_t kCreamPixel = 0x00FFFBF0;
// The big pictures' height: they leave the strips' band free.
constexpr int kBigPictureHeight = 407;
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

// WICBitmapInterpolationModeHighQualityCubic, of Windows 10 and later; older systems refuse it
// and get Fant's filter.
constexpr auto kHighQualityCubic = static_cast<WICBitmapInterpolationMode>(4);

// Decodes the PNG `decoder` reads to `width` x `height`, scaling it down with high-quality
// filtering when it is of another size; nothing when it cannot be decoded.
std::optional<Picture> DecodeWith(IWICImagingFactory* factory, IWICBitmapDecoder* decoder,
                                  UINT width, UINT height) {
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  ComPtr<IWICBitmapScaler> scaler;
  UINT fileWidth = 0;
  UINT fileHeight = 0;
  bool ok = SUCCEEDED(decoder->GetFrame(0, frame.put())) &&
            SUCCEEDED(factory->CreateFormatConverter(converter.put())) &&
            SUCCEEDED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA,
                                            WICBitmapDitherTypeNone, nullptr, 0.0,
                                            WICBitmapPaletteTypeCustom)) &&
            SUCCEEDED(converter->GetSize(&fileWidth, &fileHeight));
  IWICBitmapSource* source = converter.get();
  if (ok && (fileWidth != width || fileHeight != height)) {
    ok = SUCCEEDED(factory->CreateBitmapScaler(scaler.put())) &&
         (SUCCEEDED(scaler->Initialize(converter.get(), width, height, kHighQualityCubic)) ||
          SUCCEEDED(
              scaler->Initialize(converter.get(), width, height, WICBitmapInterpolationModeFant)));
    source = scaler.get();
  }
  Picture picture;
  if (ok) {
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    ok = SUCCEEDED(source->CopyPixels(nullptr, width * 4,
                                      static_cast<UINT>(picture.pixels.size() * 4),
                                      reinterpret_cast<BYTE*>(picture.pixels.data())));
  }
  if (!ok) return std::nullopt;
  return picture;
}

// A PNG resource of the program at `width` x `height`.
Picture DecodePng(IWICImagingFactory* factory, HINSTANCE instance, int resource, UINT width,
                  UINT height) {
  HRSRC info = ::FindResourceA(instance, MAKEINTRESOURCEA(resource), MAKEINTRESOURCEA(10));
  HGLOBAL loaded = info ? ::LoadResource(instance, info) : nullptr;
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  const DWORD size = info ? ::SizeofResource(instance, info) : 0;
  if (bytes == nullptr || size == 0) throw std::runtime_error("A picture resource is missing.");
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  std::optional<Picture> picture;
  if (SUCCEEDED(factory->CreateStream(stream.put())) &&
      SUCCEEDED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), size)) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                 WICDecodeMetadataCacheOnLoad, decoder.put()))) {
    picture = DecodeWith(factory, decoder.get(), width, height);
  }
  if (!picture) throw std::runtime_error("A picture could not be decoded.");
  return std::move(*picture);
}

// A PNG file at `width` x `height`; nothing when the file is not there or not a picture.
std::optional<Picture> DecodePngFile(IWICImagingFactory* factory, const std::wstring& path,
                                     UINT width, UINT height) {
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnLoad, decoder.put()))) {
    return std::nullopt;
  }
  return DecodeWith(factory, decoder.get(), width, height);
}

// Optional user32 functions of newer systems, looked up at run time so that the program still
// starts where they are missing.
template <typename Function>
Function User32Function(const char* name) {
  HMODULE user32 = ::GetModuleHandleA("user32.dll");
  FARPROC proc = user32 ? ::GetProcAddress(user32, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(proc));
}

}  // namespace

unsigned MonitorDpi(HWND window) {
  // shcore.dll (Windows 8.1 and later) is loaded only where it is there; it stays loaded.
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto getDpiForMonitor = [] {
    HMODULE shcore = ::LoadLibraryExA("shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC proc = shcore ? ::GetProcAddress(shcore, "GetDpiForMonitor") : nullptr;
    return reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(proc));
  }();
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  UINT x = 0;
  UINT y = 0;
  if (getDpiForMonitor == nullptr ||
      FAILED(getDpiForMonitor(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi,
                              &x, &y))) {
    return 0;
  }
  return y;
}

namespace {

unsigned DpiOfWindow(HWND window) {
  // Windows 10 (1607) and later tell the window's scale; 8.1 the monitor's; before, there is
  // only the system's.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow) {
    if (const UINT dpi = getDpiForWindow(window)) return dpi;
  }
  if (const unsigned dpi = MonitorDpi(window)) return dpi;
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

int Scaled(int logical, unsigned dpi) {
  return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// A picture's size in pixels at `dpi`: its 1x size times the scale, rounded up as the files are.
UINT ScaledUp(int logical, unsigned dpi) {
  return static_cast<UINT>((logical * static_cast<int>(dpi) + USER_DEFAULT_SCREEN_DPI - 1) /
                           USER_DEFAULT_SCREEN_DPI);
}

// The drawing scale as dots per inch. Scales come in steps of 1/96 (PlaceWindow's too).
unsigned DrawingDpi(double scale) {
  return static_cast<unsigned>(std::lround(scale * USER_DEFAULT_SCREEN_DPI));
}

// The frame the system draws around the client area at `dpi`.
FrameMargins FrameAt(unsigned dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = User32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, 0, 0};
  if (!adjustForDpi || !adjustForDpi(&frame, kFormStyle, FALSE, kFormExStyle, dpi)) {
    frame = RECT{0, 0, 0, 0};
    ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  }
  return FrameMargins{-frame.left, -frame.top, frame.right, frame.bottom};
}

// The whole window around a client area of `width` x `height` at `dpi`.
SIZE FrameSize(int width, int height, unsigned dpi) {
  const FrameMargins m = FrameAt(dpi);
  return SIZE{width + m.left + m.right, height + m.top + m.bottom};
}

// The system's message font at `height` pixels and `weight`.
HFONT CreateUiFont(int height, LONG weight) {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTA font{};
  if (::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    font = metrics.lfMessageFont;
  } else {
    lstrcpynA(font.lfFaceName, "Tahoma", LF_FACESIZE);
  }
  font.lfHeight = -height;
  font.lfWidth = 0;
  font.lfWeight = weight;
  font.lfQuality = CLEARTYPE_QUALITY;
  return ::CreateFontIndirectA(&font);
}

// How the lines of plain text are laid out in their place.
// The lines come broken already (BreakTextAtSpaces): DrawText's own word breaking also breaks after
// a hyphen, which would put "D-" and "pad" on two lines.
constexpr UINT kTextLineFormat = DT_CENTER | DT_NOPREFIX;

bool IsActivationKey(WPARAM key) {
  return key == VK_RETURN || key == VK_SPACE;  // the keypad's Enter is VK_RETURN, extended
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

std::wstring LanguagePictureFolder(const text::Language& language) {
  if (language.english()) return {};
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return {};
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  const std::size_t slash = program.find_last_of(L"\\/");
  const std::wstring folder =
      slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1);
  return folder + L"pictures\\" + WideText(language.code()) + L"\\";
}

Win32FormWindow::Win32FormWindow(HINSTANCE instance, const std::string& caption,
                                 const text::Language& language, std::wstring pictureFolder)
    : instance_(instance),
      language_(language),
      pictureFolder_(std::move(pictureFolder)),
      creamBrush_(::CreateSolidBrush(kCream)) {
  for (const ControlDesign& c : FormDesign()) {
    if (c.kind == ControlKind::Picture || c.kind == ControlKind::Strip) {
      pictureVisible_[c.id] = c.visible;
    }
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

  // Created at the design's place first: its monitor tells the scale, and the size follows.
  const SIZE designFrame = FrameSize(kClientWidth, kClientHeight, USER_DEFAULT_SCREEN_DPI);
  // WM_NCCREATE hands the new window to hwnd_, so it is owned from its first message on.
  ::CreateWindowExA(kFormExStyle, kFormClassName, caption.c_str(), kFormStyle, kFormLeft, kFormTop,
                    designFrame.cx, designFrame.cy, nullptr, nullptr, instance, this);
  if (!hwnd_) throw std::runtime_error("The window could not be created.");
  systemDpi_ = DpiOfWindow(hwnd());
  // The whole window on the work area of the design place's monitor, scaled down where it would
  // not fit there at the monitor's scale.
  RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (::GetMonitorInfoA(::MonitorFromPoint(POINT{kFormLeft, kFormTop}, MONITOR_DEFAULTTONEAREST),
                        &monitor)) {
    work = monitor.rcWork;
  }
  const WindowGeometry placed = Place(systemDpi_, work);
  dpi_ = DrawingDpi(placed.scale);
  LoadIcons();
  CreateControls();
  ApplyScale();
  const SIZE frame = FrameSize(Scaled(kClientWidth, dpi_), Scaled(kClientHeight, dpi_), systemDpi_);
  ::SetWindowPos(hwnd(), nullptr, placed.frame.left, placed.frame.top, frame.cx, frame.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // The focus rectangle shows from the start, not only once the keyboard has been used.
  ::SendMessageA(hwnd(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

Win32FormWindow::~Win32FormWindow() {
  devices_.reset();  // unregistered while the window is still there
}

void Win32FormWindow::LoadIcons() {
  // The sizes the system uses at the monitor's scale (Windows 10 tells them per scale; before,
  // the 96 dpi sizes are scaled).
  using MetricsForDpiFn = int(WINAPI*)(int, UINT);
  static const auto metricsForDpi = User32Function<MetricsForDpiFn>("GetSystemMetricsForDpi");
  const auto metric = [this](int index, int atDefault) {
    if (metricsForDpi) {
      if (const int size = metricsForDpi(index, systemDpi_); size > 0) return size;
    }
    return ::MulDiv(atDefault, static_cast<int>(systemDpi_), USER_DEFAULT_SCREEN_DPI);
  };
  const auto load = [this](int size) {
    return static_cast<HICON>(::LoadImageA(instance_, MAKEINTRESOURCEA(kIconResource), IMAGE_ICON,
                                           size, size, LR_DEFAULTCOLOR));
  };
  UniqueIcon big(load(metric(SM_CXICON, 32)));
  UniqueIcon small(load(metric(SM_CXSMICON, 16)));
  // Set before the old ones go: the window never points at a destroyed icon.
  if (big) ::SendMessageA(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
  if (small) ::SendMessageA(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
  if (big) scaledIcon_ = std::move(big);
  if (small) scaledSmallIcon_ = std::move(small);
}

WindowGeometry Win32FormWindow::Place(unsigned systemDpi, const RECT& work) const {
  return PlaceWindow(static_cast<double>(systemDpi) / USER_DEFAULT_SCREEN_DPI, FrameAt(systemDpi),
                     Rect{work.left, work.top, work.right - work.left, work.bottom - work.top});
}

RECT Win32FormWindow::DeviceRect(const Rect& b) const {
  return RECT{Scaled(b.left, dpi_), Scaled(b.top, dpi_), Scaled(b.left + b.width, dpi_),
              Scaled(b.top + b.height, dpi_)};
}

void Win32FormWindow::CreateControls() {
  auto make = [this](const char* cls, const char* text, DWORD style, int id) {
    HWND child =
        ::CreateWindowExA(0, cls, text, WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, hwnd(),
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    if (child == nullptr) throw std::runtime_error("A control could not be created.");
    return child;
  };
  for (const ControlDesign& c : FormDesign()) {
    const DWORD visible = c.visible ? WS_VISIBLE : 0;
    const int id = static_cast<int>(c.id);
    HWND child = nullptr;
    if (c.kind == ControlKind::Button) {
      child = make("BUTTON", "", WS_TABSTOP | BS_OWNERDRAW | visible, id);
      ::SetWindowTextW(child, WideText(CaptionIn(c.id, language_)).c_str());
    } else if (c.kind == ControlKind::ProgressBar) {
      child = make(PROGRESS_CLASSA, "", visible, id);
      ::SendMessageA(child, PBM_SETRANGE32, 0, kProgressMaximum);
    } else if (c.kind == ControlKind::Picture || c.kind == ControlKind::Strip) {
      // Named with what it shows (LoadPictures names it in the language of the picture drawn);
      // it paints its part of the back buffer.
      const std::string text(PictureText(c.id));
      child = make("STATIC", text.c_str(), SS_OWNERDRAW | SS_NOPREFIX | visible, id);
    } else {
      continue;  // the text box is never shown
    }
    children_[c.id] = child;
    childById_[id] = c.id;
  }
  // The two lines of text draw themselves over the pictures; each is named with its text.
  failureText_ = make("STATIC", "", SS_OWNERDRAW | SS_NOPREFIX, kFailureTextId);
  hintText_ = make("STATIC", "", SS_OWNERDRAW | SS_NOPREFIX, kHintTextId);
  // Stack the controls explicitly in design order, the last one on top: without this the
  // first-created sibling would end up above the others. The text lines lie over the pictures
  // and the strips, beneath the progress bar and the buttons.
  const auto raise = [](HWND child) {
    ::SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  };
  for (const ControlDesign& c : FormDesign()) {
    if (c.id == ControlId::ProgressBar1) {
      raise(failureText_);
      raise(hintText_);
    }
    if (auto it = children_.find(c.id); it != children_.end()) raise(it->second);
  }
}

void Win32FormWindow::ApplyScale() {
  LoadPictures();
  // Each caption at the button font's height, or smaller where it would not fit its button.
  HDC screen = ::GetDC(hwnd());
  for (const ControlDesign& c : FormDesign()) {
    if (c.kind != ControlKind::Button) continue;
    const std::wstring caption = WideText(CaptionIn(c.id, language_));
    const int height = FittedCaptionHeight(Scaled(kButtonFontHeight, dpi_),
                                           Scaled(c.bounds.width - 2 * kCaptionMargin, dpi_),
                                           [screen, &caption](int at) {
                                             const UniqueFont font(CreateUiFont(at, FW_BOLD));
                                             HGDIOBJ old = ::SelectObject(screen, font.get());
                                             const int width = DrawnWidth(screen, caption);
                                             ::SelectObject(screen, old);
                                             return width;
                                           });
    buttonFonts_[c.id].reset(CreateUiFont(height, FW_BOLD));
  }
  ::ReleaseDC(hwnd(), screen);
  textFont_.reset(CreateUiFont(Scaled(kLineFontHeight, dpi_), FW_NORMAL));
  bufferWidth_ = Scaled(kClientWidth, dpi_);
  bufferHeight_ = Scaled(kClientHeight, dpi_);
  backBuffer_.assign(static_cast<std::size_t>(bufferWidth_) * bufferHeight_, kCreamPixel);
  composed_ = false;
  for (const auto& [id, child] : children_) {
    const RECT r = DeviceRect(DesignOf(id).bounds);
    ::SetWindowPos(child, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (DesignOf(id).kind == ControlKind::Button) {
      ::SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFonts_[id].get()), FALSE);
    }
  }
  for (const auto& [line, bounds] :
       {std::pair{failureText_, kReasonBounds}, std::pair{hintText_, kHintBounds}}) {
    const RECT r = DeviceRect(bounds);
    ::SetWindowPos(line, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageA(line, WM_SETFONT, reinterpret_cast<WPARAM>(textFont_.get()), FALSE);
  }
  ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void Win32FormWindow::LoadPictures() {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put())))) {
    throw std::runtime_error("The Windows Imaging Component is not available.");
  }
  const std::size_t scale = PictureScaleIndex(static_cast<double>(dpi_) / USER_DEFAULT_SCREEN_DPI);
  const int base = kPictureResourceBase + 100 * static_cast<int>(scale);
  for (const ControlDesign& c : FormDesign()) {
    if (c.kind != ControlKind::Picture && c.kind != ControlKind::Strip) continue;
    const int logicalHeight = c.kind == ControlKind::Strip ? c.bounds.height : kBigPictureHeight;
    const UINT width = ScaledUp(c.bounds.width, dpi_);
    const UINT height = ScaledUp(logicalHeight, dpi_);
    // The language's own file where it is beside the program, else the English resource.
    std::optional<Picture> own;
    if (!pictureFolder_.empty()) {
      const std::string file =
          std::string(c.name) + std::string(PictureScaleSuffix(scale)) + ".png";
      own = DecodePngFile(factory.get(), pictureFolder_ + WideText(file), width, height);
    }
    const bool inLanguage = own.has_value();
    pictures_[c.id] = inLanguage ? std::move(*own)
                                 : DecodePng(factory.get(), instance_,
                                             base + static_cast<int>(c.id), width, height);
    if (auto child = children_.find(c.id); child != children_.end()) {
      const std::string name =
          inLanguage ? PictureName(c.id, language_) : std::string(PictureText(c.id));
      ::SetWindowTextW(child->second, WideText(name).c_str());
    }
    pictureInLanguage_[c.id] = inLanguage;
  }
  pictureScaleIndex_ = scale;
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
  FocusDefaultButton();
}

int Win32FormWindow::Run() {
  MSG msg;
  while (!quit_) {
    const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    ThrowKeptError();  // a sent message handled while waiting
    if (got == 0) {
      exitCode_ = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) throw std::runtime_error("The message loop failed.");
    Dispatch(msg);
  }
  return exitCode_;
}

void Win32FormWindow::KeepError(std::exception_ptr error) {
  // The first one tells what went wrong; what follows from it is left out.
  if (!keptError_) keptError_ = std::move(error);
}

void Win32FormWindow::ThrowKeptError() {
  if (keptError_) std::rethrow_exception(std::exchange(keptError_, nullptr));
}

bool Win32FormWindow::PreTranslate(const MSG& msg) {
  if (hwnd() == nullptr || (msg.hwnd != hwnd() && !::IsChild(hwnd(), msg.hwnd))) return false;
  if ((msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR) &&
      (IsActivationKey(msg.wParam) || (msg.message == WM_CHAR && msg.wParam == '\r'))) {
    // A press, not its auto-repeat, reaches the wizard; the button itself never sees the key.
    const bool press = msg.message == WM_KEYDOWN && (msg.lParam & (1L << 30)) == 0;
    if (press && defaultButton_ && events_.buttonPressed) events_.buttonPressed(*defaultButton_);
    return true;
  }
  return ::IsDialogMessageA(hwnd(), const_cast<MSG*>(&msg)) != FALSE;
}

void Win32FormWindow::Dispatch(const MSG& msg) {
  if (!PreTranslate(msg)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  ThrowKeptError();
  UpdateBlockReason();
}

void Win32FormWindow::SetControlVisible(ControlId id, bool visible) {
  auto picture = pictureVisible_.find(id);
  if (picture != pictureVisible_.end() && picture->second != visible) {
    picture->second = visible;
    composed_ = false;
    if (hwnd()) {
      const RECT area = DeviceRect(DesignOf(id).bounds);
      ::RedrawWindow(hwnd(), &area, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    }
  }
  if (auto it = children_.find(id); it != children_.end()) {
    // Showing a control leaves the stacking order as it is.
    ::ShowWindow(it->second, visible ? SW_SHOWNA : SW_HIDE);
  }
  if (id == ControlId::Image24 || id == ControlId::Image25) UpdateTextVisibility();
}

void Win32FormWindow::SetProgressPosition(int position) {
  progressPosition_ = position;
  ShowProgress();
}

void Win32FormWindow::LimitProgressShown(int position) {
  progressLimit_ = position;
  ShowProgress();
}

void Win32FormWindow::ShowProgress() {
  if (auto it = children_.find(ControlId::ProgressBar1); it != children_.end()) {
    const int shown = std::min(progressPosition_, progressLimit_);
    ::SendMessageA(it->second, PBM_SETPOS, static_cast<WPARAM>(shown), 0);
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

// Counts a pump of the update's for as long as it runs.
class PumpScope {
 public:
  explicit PumpScope(int& depth) : depth_(depth) { ++depth_; }
  ~PumpScope() { --depth_; }
  PumpScope(const PumpScope&) = delete;
  PumpScope& operator=(const PumpScope&) = delete;

 private:
  int& depth_;
};

void Win32FormWindow::ProcessMessages() {
  const PumpScope pump(pumpDepth_);
  if (events_.pumping) events_.pumping();
  MSG msg;
  while (!quit_) {
    const BOOL got = ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    ThrowKeptError();
    if (!got) break;
    if (msg.message == WM_QUIT) {
      quit_ = true;
      exitCode_ = static_cast<int>(msg.wParam);
      break;
    }
    Dispatch(msg);
  }
  UpdateBlockReason();
}

void Win32FormWindow::RepaintNow() {
  if (hwnd()) {
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
}

void Win32FormWindow::KeepPainted() {
  if (!hwnd()) return;
  const PumpScope pump(pumpDepth_);
  // A window that failed to validate its region would post WM_PAINT again at once: a bounded
  // number of rounds, then the synchronous update paints whatever is left. (Messages sent by
  // other threads and the system are handled in PeekMessage whatever its filter.)
  constexpr int kMostPaintMessages = 64;
  MSG message{};
  for (int i = 0;
       i < kMostPaintMessages && ::PeekMessageA(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE);
       ++i) {
    ::DispatchMessageA(&message);
    ThrowKeptError();
  }
  ThrowKeptError();
  ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  ThrowKeptError();
  UpdateBlockReason();
}

void Win32FormWindow::ResultPause(Milliseconds ms) {
  const DWORD start = ::GetTickCount();
  pausing_ = true;
  // Reset on every way out, an exception's too.
  const std::unique_ptr<bool, void (*)(bool*)> pausing(&pausing_, [](bool* p) { *p = false; });
  for (;;) {
    const DWORD spent = ::GetTickCount() - start;
    if (spent >= ms || quit_) break;
    // Sleep in the OS until a message comes or the pause is over.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, ms - spent, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    for (;;) {
      const BOOL got = ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
      ThrowKeptError();
      if (!got) break;
      if (msg.message == WM_QUIT) {
        quit_ = true;
        exitCode_ = static_cast<int>(msg.wParam);
        break;
      }
      if (IsInput(msg.message)) continue;  // the window takes no input while it pauses
      Dispatch(msg);
    }
  }
}

void Win32FormWindow::CloseWindow() {
  if (hwnd()) ::DestroyWindow(hwnd());
}

void Win32FormWindow::SetDefaultButton(std::optional<ControlId> button) {
  if (hwnd() == nullptr) return;
  ::SendMessageA(hwnd(), DM_SETDEFID, button ? static_cast<WPARAM>(*button) : 0, 0);
}

void Win32FormWindow::FocusDefaultButton() {
  if (hwnd() == nullptr) return;
  HWND target = hwnd();
  if (defaultButton_) {
    if (auto it = children_.find(*defaultButton_); it != children_.end()) target = it->second;
  }
  // Only the active window's controls take the focus; activation brings it there later.
  if (::GetActiveWindow() == hwnd()) ::SetFocus(target);
}

void Win32FormWindow::SetFailureText(std::string_view text) {
  failureMessage_ = std::string(text);
  if (failureText_) {
    ::SetWindowTextW(failureText_, WideText(failureMessage_).c_str());
    ::InvalidateRect(failureText_, nullptr, FALSE);
  }
  UpdateTextVisibility();
}

void Win32FormWindow::SetHintText(std::string_view text) {
  hintMessage_ = std::string(text);
  if (hintText_) {
    ::SetWindowTextW(hintText_, WideText(hintMessage_).c_str());
    ::InvalidateRect(hintText_, nullptr, FALSE);
  }
  UpdateTextVisibility();
}

void Win32FormWindow::UpdateTextVisibility() {
  if (failureText_ != nullptr) {
    ::ShowWindow(failureText_, failureMessage_.empty() ? SW_HIDE : SW_SHOWNA);
  }
  if (hintText_ != nullptr) ::ShowWindow(hintText_, hintMessage_.empty() ? SW_HIDE : SW_SHOWNA);
}

bool Win32FormWindow::ConfirmCloseDuringUpdate(std::string_view question) {
  if (sessionEnding_) return true;
  wchar_t caption[256] = {};
  if (hwnd()) ::GetWindowTextW(hwnd(), caption, 256);
  // The system's own Yes and No, in the language of the system.
  return ::MessageBoxW(hwnd(), WideText(question).c_str(), caption,
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

LRESULT CALLBACK Win32FormWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  Win32FormWindow* self = nullptr;
  // Nothing unwinds through the system's frames that called this: an exception is kept and
  // thrown again from the loop that dispatched the message, once the system has returned.
  try {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      self = static_cast<Win32FormWindow*>(create->lpCreateParams);
      self->hwnd_.reset(hwnd);
      ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    self = reinterpret_cast<Win32FormWindow*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcA(hwnd, message, wParam, lParam);
    return self->Handle(hwnd, message, wParam, lParam);
  } catch (...) {
    if (self != nullptr) self->KeepError(std::current_exception());
    return 0;  // for WM_NCCREATE: the window is not created, and the constructor says so
  }
}

LRESULT Win32FormWindow::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the back buffer covers the whole client area
    case WM_PAINT:
      Paint();
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item.CtlType == ODT_STATIC) {
        DrawPicture(item);
      } else {
        DrawButton(item);
      }
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, RGB(0, 0, 0));
      ::SetBkColor(dc, kCream);
      return reinterpret_cast<LRESULT>(creamBrush_.get());
    }
    case DM_GETDEFID:
      return defaultButton_ ? MAKELRESULT(static_cast<WORD>(*defaultButton_), DC_HASDEFID) : 0;
    case DM_SETDEFID: {
      const auto id = static_cast<int>(wParam);
      std::optional<ControlId> button;
      if (auto it = childById_.find(id); it != childById_.end()) button = it->second;
      if (button != defaultButton_) {
        for (std::optional<ControlId> changed : {defaultButton_, button}) {
          if (changed) ::InvalidateRect(children_[*changed], nullptr, FALSE);
        }
      }
      defaultButton_ = button;
      FocusDefaultButton();
      return TRUE;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        FocusDefaultButton();
        return 0;
      }
      break;
    case WM_SETFOCUS:
      if (defaultButton_) FocusDefaultButton();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        auto it = childById_.find(LOWORD(wParam));
        if (it != childById_.end() && DesignOf(it->second).kind == ControlKind::Button &&
            events_.click) {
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
    case kDeviceEventsPendingMessage:
      DeliverQueuedDeviceEvents();
      return 0;
    case WM_DPICHANGED: {
      // The window moved to a monitor of another scale, or the scale changed: fonts, bounds and
      // pictures for the new one, in the rectangle the system suggests; scaled down and moved
      // onto the work area where the window would not fit that monitor at its scale.
      systemDpi_ = HIWORD(wParam);
      const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
      RECT work = suggested;
      MONITORINFO monitor{};
      monitor.cbSize = sizeof(monitor);
      if (::GetMonitorInfoA(::MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST), &monitor)) {
        work = monitor.rcWork;
      }
      const WindowGeometry placed = Place(systemDpi_, work);
      dpi_ = DrawingDpi(placed.scale);
      LoadIcons();
      ApplyScale();
      const bool fits = dpi_ == systemDpi_;
      int left = fits ? suggested.left : placed.frame.left;
      int top = fits ? suggested.top : placed.frame.top;
      const SIZE frame =
          FrameSize(Scaled(kClientWidth, dpi_), Scaled(kClientHeight, dpi_), systemDpi_);
      ::SetWindowPos(hwnd(), nullptr, left, top, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
      // Where the frame drawn differs from the one asked for, the size is mended so that the
      // client area is the design's at the drawing scale.
      RECT client{};
      ::GetClientRect(hwnd(), &client);
      const int wantWidth = Scaled(kClientWidth, dpi_);
      const int wantHeight = Scaled(kClientHeight, dpi_);
      if (client.right != wantWidth || client.bottom != wantHeight) {
        ::SetWindowPos(hwnd(), nullptr, 0, 0, frame.cx + wantWidth - client.right,
                       frame.cy + wantHeight - client.bottom,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_CLOSE:
      if (!pausing_ && events_.closeRequest) events_.closeRequest();
      return 0;
    case WM_DESTROY:
      ::KillTimer(hwnd(), kTimer1Id);
      ::KillTimer(hwnd(), kTimer3Id);
      ::KillTimer(hwnd(), kIdleTimerId);
      devices_.reset();
      children_.clear();
      failureText_ = nullptr;
      hintText_ = nullptr;
      if (!blockReason_.empty()) {
        ::ShutdownBlockReasonDestroy(window);
        ::SetThreadExecutionState(ES_CONTINUOUS);
      }
      blockReason_.clear();
      dragging_ = false;
      // Being destroyed already: no longer ours to destroy.
      static_cast<void>(hwnd_.release());
      ::PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      return QueryEndSession();
    case WM_ENDSESSION:
      EndSession(wParam != FALSE);
      return 0;
    case WM_SYSCOMMAND:
      if (HandleSystemCommand(wParam)) return 0;
      break;
    case WM_CONTEXTMENU:
      // Right on the title bar: the system menu, which waits while the update pumps.
      if (updatePumping()) return 0;
      break;
    case WM_MOUSEMOVE:
      if (dragging_) {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        DragTo(cursor);
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (dragging_) {
        EndDrag();
        return 0;
      }
      break;
    case WM_CAPTURECHANGED:
      dragging_ = false;
      break;
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

LRESULT Win32FormWindow::QueryEndSession() {
  // Ending now would stop the program in the middle of writing the pad: Windows shows the
  // reason and lets the user wait for the update or end the session anyway.
  if (events_.writingPad && events_.writingPad()) {
    UpdateBlockReason();
    return FALSE;
  }
  return TRUE;
}

void Win32FormWindow::EndSession(bool ending) {
  if (!ending || !events_.writingPad || !events_.writingPad()) return;
  // The user ends the session anyway: nobody is there to answer the close question, and the
  // program may be ended once this returns. The pad is left as a stop request leaves it, then
  // the window closes.
  sessionEnding_ = true;
  if (events_.sessionEnd) {
    events_.sessionEnd();
  } else if (events_.closeRequest) {
    events_.closeRequest();
  }
}

void Win32FormWindow::UpdateBlockReason() {
  const std::wstring reason =
      WideText(language_(text::Msg("Updating the pad's firmware — do not unplug it")));
  const bool block = hwnd() != nullptr && events_.writingPad && events_.writingPad();
  if (block == !blockReason_.empty()) return;
  if (block) {
    // A system without the call still asks the window first, and is refused.
    ::ShutdownBlockReasonCreate(hwnd(), reason.c_str());
    blockReason_ = reason;
    // Nor may it go to sleep while the pad is written: idle as the machine is, it would cut the
    // pad's power half way.
    ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  } else {
    if (hwnd() != nullptr) ::ShutdownBlockReasonDestroy(hwnd());
    blockReason_.clear();
    ::SetThreadExecutionState(ES_CONTINUOUS);
  }
}

bool Win32FormWindow::HandleSystemCommand(WPARAM command) {
  if (!updatePumping()) return false;
  switch (command & 0xFFF0) {
    case SC_MOVE:
      if ((command & 0x000F) == HTCAPTION) {
        // Dragged by the title bar: the window follows the mouse from its own messages.
        POINT cursor{};
        RECT frame{};
        ::GetCursorPos(&cursor);
        ::GetWindowRect(hwnd(), &frame);
        dragOffset_ = POINT{cursor.x - frame.left, cursor.y - frame.top};
        dragging_ = true;
        ::SetCapture(hwnd());
      }
      return true;  // moving with the keys waits for the update's end
    case SC_SIZE:
    case SC_KEYMENU:
    case SC_MOUSEMENU:
    case SC_MINIMIZE:
    case SC_MAXIMIZE:
    case SC_RESTORE:
      return true;
    default:
      return false;  // closing asks the wizard, as always
  }
}

void Win32FormWindow::DragTo(POINT cursor) {
  ::SetWindowPos(hwnd(), nullptr, cursor.x - dragOffset_.x, cursor.y - dragOffset_.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormWindow::EndDrag() {
  dragging_ = false;
  if (::GetCapture() == hwnd()) ::ReleaseCapture();
}

void Win32FormWindow::Compose() {
  if (composed_) return;
  std::fill(backBuffer_.begin(), backBuffer_.end(), kCreamPixel);
  for (const ControlDesign& c : FormDesign()) {  // lowest first
    auto visible = pictureVisible_.find(c.id);
    if (visible == pictureVisible_.end() || !visible->second) continue;
    const RECT r = DeviceRect(c.bounds);
    BlendPicture(backBuffer_, bufferWidth_, pictures_.at(c.id), r.left, r.top,
                 Rect{r.left, r.top, r.right - r.left, r.bottom - r.top});
  }
  composed_ = true;
}

void Win32FormWindow::Paint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd(), &ps);
  Compose();
  BufferDc buffer(dc, bufferWidth_, bufferHeight_, backBuffer_);
  if (buffer.get()) {
    ::BitBlt(dc, 0, 0, bufferWidth_, bufferHeight_, buffer.get(), 0, 0, SRCCOPY);
  }
  ::EndPaint(hwnd(), &ps);
}

void Win32FormWindow::DrawPicture(const DRAWITEMSTRUCT& item) {
  // The control shows the window's composed pictures where it lies.
  Compose();
  RECT place{};
  ::GetWindowRect(item.hwndItem, &place);
  ::MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&place), 2);
  BufferDc buffer(item.hDC, bufferWidth_, bufferHeight_, backBuffer_);
  if (buffer.get()) {
    ::BitBlt(item.hDC, 0, 0, place.right - place.left, place.bottom - place.top, buffer.get(),
             place.left, place.top, SRCCOPY);
  }
  if (item.hwndItem == failureText_ || item.hwndItem == hintText_) {
    // The text, wrapped at word boundaries to the line's width, in black over the pictures.
    const std::string& text = item.hwndItem == failureText_ ? failureMessage_ : hintMessage_;
    RECT area = item.rcItem;
    HGDIOBJ oldFont = ::SelectObject(item.hDC, textFont_.get());
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, RGB(0, 0, 0));
    // The texts are UTF-8 ("Waiting for the pad to restart…").
    const std::wstring broken = BreakTextAtSpaces(item.hDC, WideText(text), area.right - area.left);
    ::DrawTextW(item.hDC, broken.c_str(), static_cast<int>(broken.size()), &area, kTextLineFormat);
    ::SelectObject(item.hDC, oldFont);
  }
}

void Win32FormWindow::DrawButton(const DRAWITEMSTRUCT& item) {
  RECT area = item.rcItem;
  HDC dc = item.hDC;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  const bool isDefault =
      defaultButton_ && static_cast<int>(item.CtlID) == static_cast<int>(*defaultButton_);
  const ThemeHandle theme(item.hwndItem, L"BUTTON");
  if (theme.get()) {
    const int state = pressed ? PBS_PRESSED : (focused || isDefault) ? PBS_DEFAULTED : PBS_NORMAL;
    // The rounded corners show the window's cream.
    ::FillRect(dc, &area, creamBrush_.get());
    ::DrawThemeBackground(theme.get(), dc, BP_PUSHBUTTON, state, &area, nullptr);
  } else {
    ::DrawFrameControl(dc, &area, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
  }
  wchar_t text[64] = {};
  ::GetWindowTextW(item.hwndItem, text, 64);
  const auto button = childById_.find(static_cast<int>(item.CtlID));
  HGDIOBJ oldFont = ::SelectObject(
      dc, button != childById_.end() ? buttonFonts_[button->second].get() : textFont_.get());
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHT));
  RECT textArea = area;
  if (pressed) ::OffsetRect(&textArea, 1, 1);
  ::DrawTextW(dc, text, -1, &textArea, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ::SelectObject(dc, oldFont);
  // The focus rectangle always shows on the focused button, keyboard used or not.
  if (focused) {
    RECT focus = area;
    ::InflateRect(&focus, -Scaled(4, dpi_), -Scaled(4, dpi_));
    ::DrawFocusRect(dc, &focus);
  }
}

std::wstring WideText(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          size);
  }
  return wide;
}

int DrawnWidth(HDC dc, const std::wstring& text) {
  RECT area{0, 0, 0, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  return static_cast<int>(area.right - area.left);
}

std::string Utf8Text(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                          nullptr, nullptr);
  }
  return utf8;
}

std::wstring BreakTextAtSpaces(HDC dc, const std::wstring& text, int width) {
  const auto widthOf = [dc](const std::wstring& s) { return DrawnWidth(dc, s); };
  std::wstring lines;
  std::wstring line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L' ', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring word = text.substr(start, end - start);
    const std::wstring longer = line.empty() ? word : line + L" " + word;
    if (widthOf(longer) <= width) {
      line = longer;
    } else {
      if (!line.empty()) lines += line + L"\n";
      // A word wider than the line (the languages written without spaces) is broken between
      // its characters, never inside a surrogate pair.
      while (word.size() > 1 && widthOf(word) > width) {
        std::size_t cut = 1;
        while (cut < word.size() && widthOf(word.substr(0, cut + 1)) <= width) ++cut;
        if (cut < word.size() && IS_LOW_SURROGATE(word[cut]) && cut > 1) --cut;
        lines += word.substr(0, cut) + L"\n";
        word.erase(0, cut);
      }
      line = word;
    }
    start = end + 1;
  }
  return lines + line;
}

}  // namespace padwright::win32
