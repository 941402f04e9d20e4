# Hardening of the Linux programs as Debian builds its packages: fortified libc calls, stack
# protector, position-independent executables and a read-only relocation table bound at start-up.
# On by default for the optimised Linux builds; off for the sanitizer and fuzz builds, whose
# instrumentation takes the place of these checks, and for Debug (_FORTIFY_SOURCE needs
# optimisation, and would warn, an error here, without it).
include_guard(GLOBAL)

set(padwright_harden_default OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT PADWRIGHT_SANITIZE AND NOT PADWRIGHT_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(padwright_harden_default ON)
endif()
option(PADWRIGHT_HARDEN "Build with _FORTIFY_SOURCE, stack protector, PIE and full RELRO"
       ${padwright_harden_default})

if(PADWRIGHT_HARDEN)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # A compiler that already defines _FORTIFY_SOURCE would otherwise warn about the redefinition.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
