# The udev rule that gives the user at the seat the pad's hidraw nodes, for every package that
# ships it (the Linux packages, the web zip): the USB IDs as udev spells them, read from the
# engine and the build's settings, and the rule made from packaging/70-padwright.rules.in.

# A USB ID as udev's sysfs attributes spell it: four lower-case hex digits, no 0x.
function(padwright_udev_usb_id out value)
  string(TOLOWER "${value}" id)
  string(REGEX REPLACE "^0x" "" id "${id}")
  if(NOT id MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "\"${value}\" is not a USB ID (expected hex such as 0x0416)")
  endif()
  string(REGEX REPLACE "^0+" "" id "${id}")
  string(LENGTH "${id}" length)
  if(length GREATER 4)
    message(FATAL_ERROR "\"${value}\" does not fit in 16 bits")
  endif()
  while(length LESS 4)
    string(PREPEND id "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "${id}" PARENT_SCOPE)
endfunction()

# Sets PADWRIGHT_UDEV_LOADER_VID, _LOADER_PID, _GAMEPAD_VID and _GAMEPAD_PID in the caller's scope.
# The loader's identity is fixed in the engine; it is read from there so that the rule, the man
# pages and the metainfo say what the programs look for.
macro(padwright_udev_ids)
  file(STRINGS ${PROJECT_SOURCE_DIR}/editions/EditionProfile.h padwright_loader_ids
       REGEX "constexpr std::uint16_t Loader(Vid|Pid) = 0x[0-9A-Fa-f]+;")
  foreach(part Vid Pid)
    if(NOT padwright_loader_ids MATCHES "Loader${part} = (0x[0-9A-Fa-f]+)")
      message(FATAL_ERROR "editions/EditionProfile.h no longer defines Loader${part}")
    endif()
    string(TOUPPER "${part}" upper)
    padwright_udev_usb_id(PADWRIGHT_UDEV_LOADER_${upper} "${CMAKE_MATCH_1}")
  endforeach()
  padwright_udev_usb_id(PADWRIGHT_UDEV_GAMEPAD_VID "${PADWRIGHT_GAMEPAD_VID}")
  padwright_udev_usb_id(PADWRIGHT_UDEV_GAMEPAD_PID "${PADWRIGHT_GAMEPAD_PID}")
endmacro()

# Writes the rule to `out`.
function(padwright_configure_udev_rule out)
  padwright_udev_ids()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/70-padwright.rules.in ${out} @ONLY)
endfunction()
