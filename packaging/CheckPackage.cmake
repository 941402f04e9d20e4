# Builds the Debian package from a built tree and checks what a user would get from it: the
# programs, the udev rule with the loader's and the pad's IDs, the menu entries and the icons,
# and the dependencies on the Qt 6 widgets runtime and libudev.
#
#   cmake -DCPACK=... -DDPKG_DEB=... -DBUILD_DIR=... -DOUT_DIR=... -DGAMEPAD_VID=0416
#         -DGAMEPAD_PID=7390 -P CheckPackage.cmake
set(failures 0)
set(checks 0)
# check(<message> <condition>...): counts the check, reports the message when the condition fails.
macro(check message)
  math(EXPR checks "${checks} + 1")
  if(NOT (${ARGN}))
    math(EXPR failures "${failures} + 1")
    message(SEND_ERROR "${message}")
  endif()
endmacro()

file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB debs "${OUT_DIR}/padwright_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one padwright_*.deb in ${OUT_DIR}, found: ${debs}")
endif()

execute_process(COMMAND "${DPKG_DEB}" -f "${debs}" Package OUTPUT_VARIABLE package
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${DPKG_DEB}" -f "${debs}" Depends OUTPUT_VARIABLE depends
                OUTPUT_STRIP_TRAILING_WHITESPACE)
check("package name is \"${package}\"" package STREQUAL "padwright")
foreach(dependency libqt6widgets6 libudev1 fonts-dejavu-core)
  check("Depends lacks ${dependency}: ${depends}" depends MATCHES "(^|, )${dependency}( |,|$)")
endforeach()

execute_process(COMMAND "${DPKG_DEB}" -c "${debs}" OUTPUT_VARIABLE listing)
foreach(path
        usr/bin/padwright-second usr/bin/padwright-third usr/bin/padwright-demo
        usr/lib/udev/rules.d/70-padwright.rules
        usr/share/applications/padwright-second.desktop
        usr/share/applications/padwright-third.desktop
        usr/share/applications/padwright-demo.desktop)
  check("the package lacks /${path}" listing MATCHES " \\./${path}\n")
endforeach()
foreach(size 16 32 48 64 128 256)
  check("the package lacks the ${size}x${size} icon"
        listing MATCHES "/hicolor/${size}x${size}/apps/padwright\\.png\n")
endforeach()
check("padwright-second is not executable"
      listing MATCHES "-rwxr-xr-x [^\n]* \\./usr/bin/padwright-second\n")

# The rule as installed: hidraw nodes of the loader and of the pad, for the user at the seat.
file(MAKE_DIRECTORY "${OUT_DIR}/root")
execute_process(COMMAND "${DPKG_DEB}" -x "${debs}" "${OUT_DIR}/root" RESULT_VARIABLE rc)
check("dpkg-deb -x failed" rc EQUAL 0)
file(STRINGS "${OUT_DIR}/root/usr/lib/udev/rules.d/70-padwright.rules" rules REGEX "^[^#]")
set(loader "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0416\", ATTRS{idProduct}==\"a316\", TAG+=\"uaccess\"")
set(pad "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"${GAMEPAD_VID}\", ATTRS{idProduct}==\"${GAMEPAD_PID}\", TAG+=\"uaccess\"")
list(FIND rules "${loader}" at)
check("the rule has no line for the loader: ${rules}" NOT at EQUAL -1)
list(FIND rules "${pad}" at)
check("the rule has no line for the pad ${GAMEPAD_VID}:${GAMEPAD_PID}: ${rules}"
      NOT at EQUAL -1)

# Every menu entry starts a program of the package and names its icon.
foreach(entry padwright-second padwright-third padwright-demo)
  file(STRINGS "${OUT_DIR}/root/usr/share/applications/${entry}.desktop" exec REGEX "^Exec=")
  check("${entry}.desktop starts \"${exec}\"" exec STREQUAL "Exec=${entry}")
  file(STRINGS "${OUT_DIR}/root/usr/share/applications/${entry}.desktop" icon REGEX "^Icon=")
  check("${entry}.desktop shows \"${icon}\"" icon STREQUAL "Icon=padwright")
endforeach()

math(EXPR passed "${checks} - ${failures}")
message(STATUS "package checks: ${passed} passed, ${failures} failed")
if(failures GREATER 0)
  message(FATAL_ERROR "the package is not as it should be")
endif()
