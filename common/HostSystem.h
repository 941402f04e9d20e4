// The system a program runs on, for the words of advice that differ between systems.
#pragma once

namespace padwright {

enum class HostSystem { Linux, Windows, MacOS, Other };

// The system this program is compiled for.
constexpr HostSystem CompiledHostSystem() {
#if defined(_WIN32)
  return HostSystem::Windows;
#elif defined(__APPLE__)
  return HostSystem::MacOS;
#elif defined(__linux__)
  return HostSystem::Linux;
#else
  return HostSystem::Other;
#endif
}

}  // namespace padwright
