// What a filter driver (HidHide, for one) does to a program not on its list, played inside the
// program under test for the stories under wine: every open of a device interface whose path
// holds a given text fails with ERROR_ACCESS_DENIED, even an open without access, while the
// interface is still listed by SetupAPI and still announced.
//
// pwdrive.exe loads this library into the program (`pwdrive hide TEXT`) and starts
// HideInterfaces in it with the text; that redirects the program's imports of CreateFileA and
// CreateFileW. RefusedOpens tells how many opens were refused since.
#include <windows.h>

#include <cstddef>
#include <cstring>

namespace {

using CreateFileACall = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                        HANDLE);
using CreateFileWCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                        HANDLE);

// Lower case, as paths are compared here: SetupAPI and the notices spell them in either case.
constexpr std::size_t kHiddenSize = 64;
char hidden[kHiddenSize] = {};
LONG refused = 0;
CreateFileACall systemCreateFileA = nullptr;
CreateFileWCall systemCreateFileW = nullptr;

char Lower(unsigned c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Whether `path` (ASCII or UTF-16 units) holds the hidden text, in any case.
template <typename Unit>
bool Hidden(const Unit* path) {
  if (path == nullptr || hidden[0] == '\0') return false;
  for (const Unit* at = path; *at != 0; ++at) {
    std::size_t k = 0;
    while (hidden[k] != '\0' && at[k] != 0 &&
           Lower(static_cast<unsigned>(at[k]) & 0xFFFFu) == hidden[k]) {
      ++k;
    }
    if (hidden[k] == '\0') return true;
  }
  return false;
}

HANDLE Refuse() {
  ::InterlockedIncrement(&refused);
  ::SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

HANDLE WINAPI FilteredCreateFileA(LPCSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE templateFile) {
  if (Hidden(path)) return Refuse();
  return systemCreateFileA(path, access, share, security, disposition, flags, templateFile);
}

HANDLE WINAPI FilteredCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE templateFile) {
  if (Hidden(path)) return Refuse();
  return systemCreateFileW(path, access, share, security, disposition, flags, templateFile);
}

// Points every import of `name` in the program's own module at `replacement`; the count of
// entries changed.
DWORD Redirect(const char* name, void* replacement) {
  auto* base = reinterpret_cast<unsigned char*>(::GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return 0;
  DWORD changed = 0;
  for (auto* module =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       module->Name != 0; ++module) {
    if (module->OriginalFirstThunk == 0) continue;
    const auto* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD was = 0;
      if (!::VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE,
                            &was)) {
        continue;
      }
      addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, was, &was);
      ++changed;
    }
  }
  return changed;
}

}  // namespace

// The thread pwdrive starts: `text` is the text to hide (in the program's memory). Returns the
// number of import entries redirected.
extern "C" __declspec(dllexport) DWORD WINAPI HideInterfaces(void* text) {
  const auto* given = static_cast<const char*>(text);
  std::size_t k = 0;
  for (; given != nullptr && given[k] != '\0' && k + 1 < kHiddenSize; ++k) {
    hidden[k] = Lower(static_cast<unsigned char>(given[k]));
  }
  hidden[k] = '\0';
  HMODULE system = ::GetModuleHandleA("kernel32.dll");
  systemCreateFileA = reinterpret_cast<CreateFileACall>(
      reinterpret_cast<void*>(::GetProcAddress(system, "CreateFileA")));
  systemCreateFileW = reinterpret_cast<CreateFileWCall>(
      reinterpret_cast<void*>(::GetProcAddress(system, "CreateFileW")));
  if (systemCreateFileA == nullptr || systemCreateFileW == nullptr) return 0;
  return Redirect("CreateFileA", reinterpret_cast<void*>(&FilteredCreateFileA)) +
         Redirect("CreateFileW", reinterpret_cast<void*>(&FilteredCreateFileW));
}

extern "C" __declspec(dllexport) DWORD WINAPI RefusedOpens(void*) {
  return static_cast<DWORD>(::InterlockedCompareExchange(&refused, 0, 0));
}
