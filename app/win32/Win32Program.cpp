/*
 * Surrounds a window program with what it needs from Windows: arguments in UTF-8, answers to the
 * command line, COM and the common controls, and a last catch for exceptions. AnswerCommandLine
 * comes first and may end the program before a window exists; its text goes through Tell, which
 * tries the redirected handle, then the parent's console, then a message box. Otherwise
 * RunWindowProgram runs the caller's function, inside which ShowAndRun drives the window.
 */
#include "app/win32/Win32Program.h"

#include <objbase.h>
#include <shellapi.h>

#include <commctrl.h>

#include <exception>
#include <utility>

#include "app/WindowPolicy.h"
#include "text/win32/WindowsLanguage.h"

namespace padwright::win32 {
namespace {

// COM for as long as the object lives.
class ComApartment {
 public:
  // S_FALSE, for a thread that already has COM, counts as success and needs its own
  // CoUninitialize; a failed call must not be balanced by one, hence the flag.
  ComApartment() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (ok_) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool ok_;
};

int RunWithEnvironment(const std::function<int()>& program) {
  // Outlives everything `program` creates, so COM interfaces released there still find COM
  // initialised. When `program` throws, COM is gone before the caller's handler runs.
  const ComApartment com;
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  return program();
}

// The terminal's console, attached for as long as the object lives, with a handle to write to.
class ParentConsole {
 public:
  ParentConsole() : attached_(::AttachConsole(ATTACH_PARENT_PROCESS) != FALSE) {
    if (attached_) {
      // CONOUT$ names the attached console's screen buffer, even where the standard handles point
      // elsewhere.
      out_ = ::CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }
  }
  ~ParentConsole() {
    if (out_ != INVALID_HANDLE_VALUE) ::CloseHandle(out_);
    if (attached_) ::FreeConsole();
  }
  ParentConsole(const ParentConsole&) = delete;
  ParentConsole& operator=(const ParentConsole&) = delete;
  HANDLE out() const { return out_; }

 private:
  bool attached_;
  HANDLE out_ = INVALID_HANDLE_VALUE;
};

// UTF-16 to a console, whatever its code page.
bool WriteConsoleText(HANDLE out, const std::string& text) {
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  const std::wstring wide = WideText(text);
  DWORD written = 0;
  // Both counts are in UTF-16 units, not characters or bytes; a partial write counts as failure.
  return ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
         written == wide.size();
}

bool WriteAll(HANDLE out, const std::string& text) {
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// Lines as Windows ends them.
std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Expects bare line feeds: "a\nb" becomes "a\r\nb", while a carriage return already there
    // would be doubled.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Writes `text` where the user who started the program sees it: the redirected handle `which`
// (a pipe or a file, in UTF-8), else the terminal's console, else a message box.
void Tell(DWORD which, const std::string& text, std::string_view title, UINT icon) {
  const std::string lines = WithCrLf(text);
  HANDLE out = ::GetStdHandle(which);
  // A write that fails or falls short moves on to the console, which then gets the whole text
  // again.
  if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN &&
      WriteAll(out, lines)) {
    return;
  }
  const ParentConsole console;
  if (WriteConsoleText(console.out(), lines)) return;
  ::MessageBoxW(nullptr, WideText(lines).c_str(), WideText(title).c_str(), MB_OK | icon);
}

}  // namespace

std::vector<std::string> SplitCommandLine(const wchar_t* commandLine) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(commandLine, &count);
  if (wide == nullptr) return args;
  // Starts at 1 to leave out the program's name. The array and its strings are one block, so a
  // single LocalFree releases them.
  for (int i = 1; i < count; ++i) args.push_back(Utf8Text(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::vector<std::string> CommandLineArguments() {
  return SplitCommandLine(::GetCommandLineW());
}

std::optional<int> AnswerCommandLine(const WindowProgram& program,
                                     const std::vector<std::string>& arguments,
                                     WindowProgramOptions& options) {
  // Filled before the decision, so the caller has the language and other options when nothing is
  // returned.
  options = ParseWindowProgramOptions(program, arguments, text::FromWindowsUser());
  const std::optional<CommandLineAnswer> answer = AnswerWindowCommandLine(program, options);
  if (!answer) return std::nullopt;
  const std::string_view title = program.product.empty() ? program.name : program.product;
  Tell(answer->error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, answer->text, title,
       answer->error ? MB_ICONERROR : MB_ICONINFORMATION);
  return answer->exitCode;
}

int RunWindowProgram(const std::function<int()>& program, const text::Language& language) {
  try {
    return RunWithEnvironment(program);
  } catch (...) {
    const std::string text = UnexpectedErrorText(std::current_exception(), language);
    // A closed window's quit message would end the box's loop before anyone has read it.
    MSG quit;
    while (::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    ::MessageBoxW(nullptr, WideText(text).c_str(), L"Padwright", MB_OK | MB_ICONERROR);
  }
  // Reached only after an exception; a normal run returns from inside the try.
  return 1;
}

int ShowAndRun(Win32FormWindow& window, FormEvents events, int showCommand) {
  // Set before the window is shown, so the handlers are in place when its first messages arrive.
  window.SetEvents(std::move(events));
  window.Show(showCommand);
  return window.Run();
}

}  // namespace padwright::win32
