# Builds the Debian packages from a built tree and checks what a user would get from them:
# padwright-cli (the command line and the udev rule, no Qt) and padwright (the windows, their menu
# entries and icons, depending on padwright-cli); the same files as `cmake --install`; a man page
# for every program; the programs answering --version/--help from the unpacked packages; the menu
# entries and the metainfo in every language of LANGUAGES; and, when LINTIAN is given, no error or
# warning from lintian.
#
#   cmake -DCPACK=... -DDPKG_DEB=... [-DLINTIAN=...] -DBUILD_DIR=... -DOUT_DIR=... -DVERSION=1.0.0
#         -DLOADER_VID=0416 -DLOADER_PID=a316 -DGAMEPAD_VID=0416 -DGAMEPAD_PID=7390
#         -DLANGUAGES=de,fr,... -P CheckPackage.cmake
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

# The files (and symbolic links) below `root`, relative to it, sorted.
function(list_tree out root)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB debs "${OUT_DIR}/*.deb")
file(GLOB gui_deb "${OUT_DIR}/padwright_${VERSION}_*.deb")
file(GLOB cli_deb "${OUT_DIR}/padwright-cli_${VERSION}_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 2 OR NOT gui_deb OR NOT cli_deb)
  message(FATAL_ERROR "expected padwright_${VERSION}_<arch>.deb and "
                      "padwright-cli_${VERSION}_<arch>.deb in ${OUT_DIR}, found: ${debs}")
endif()

# ---- control fields ----
foreach(deb gui_deb cli_deb)
  execute_process(COMMAND "${DPKG_DEB}" -f "${${deb}}" Package OUTPUT_VARIABLE package_${deb}
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND "${DPKG_DEB}" -f "${${deb}}" Depends OUTPUT_VARIABLE depends_${deb}
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND "${DPKG_DEB}" -c "${${deb}}" OUTPUT_VARIABLE listing_${deb})
  execute_process(COMMAND "${DPKG_DEB}" -f "${${deb}}" Description
                  OUTPUT_VARIABLE description_${deb})
  string(REGEX REPLACE "\n.*" "" synopsis_${deb} "${description_${deb}}")
endforeach()
# Each package says in its synopsis which half of the updater it is.
check("padwright's synopsis is \"${synopsis_gui_deb}\""
      synopsis_gui_deb STREQUAL "Firmware updater for the Halvern USB gamepad (windows)")
check("padwright-cli's synopsis is \"${synopsis_cli_deb}\""
      synopsis_cli_deb STREQUAL "Firmware updater for the Halvern USB gamepad (command line)")
check("package name is \"${package_gui_deb}\"" package_gui_deb STREQUAL "padwright")
check("package name is \"${package_cli_deb}\"" package_cli_deb STREQUAL "padwright-cli")
foreach(dependency libqt6widgets6 libudev1 fonts-dejavu-core "padwright-cli [(]= ${VERSION}[)]")
  check("padwright's Depends lacks ${dependency}: ${depends_gui_deb}"
        depends_gui_deb MATCHES "(^|, )${dependency}( |,|$)")
endforeach()
check("padwright-cli's Depends lacks libudev1: ${depends_cli_deb}"
      depends_cli_deb MATCHES "(^|, )libudev1( |,|$)")
check("padwright-cli depends on Qt: ${depends_cli_deb}" NOT depends_cli_deb MATCHES "qt")

# ---- contents ----
foreach(path
        usr/bin/padwright-second usr/bin/padwright-third usr/bin/padwright-demo
        usr/share/applications/padwright-second.desktop
        usr/share/applications/padwright-third.desktop
        usr/share/applications/padwright-demo.desktop
        usr/share/metainfo/org.padwright.padwright.metainfo.xml
        usr/share/doc/padwright/copyright usr/share/doc/padwright/changelog.gz)
  check("padwright lacks /${path}" listing_gui_deb MATCHES " [.]/${path}\n")
endforeach()
foreach(size 16 32 48 64 128 256)
  check("padwright lacks the ${size}x${size} icon"
        listing_gui_deb MATCHES "/hicolor/${size}x${size}/apps/padwright[.]png\n")
endforeach()
foreach(path
        usr/bin/padwright-cli usr/lib/udev/rules.d/70-padwright.rules
        usr/share/metainfo/org.padwright.padwright.cli.metainfo.xml
        usr/share/doc/padwright-cli/copyright usr/share/doc/padwright-cli/changelog.gz)
  check("padwright-cli lacks /${path}" listing_cli_deb MATCHES " [.]/${path}\n")
endforeach()
check("padwright-second is not executable"
      listing_gui_deb MATCHES "-rwxr-xr-x [^\n]* [.]/usr/bin/padwright-second\n")
check("padwright-cli is not executable"
      listing_cli_deb MATCHES "-rwxr-xr-x [^\n]* [.]/usr/bin/padwright-cli\n")

# Both packages unpacked into one root, as on a system that has both installed.
set(root "${OUT_DIR}/root")
file(MAKE_DIRECTORY "${root}")
foreach(deb IN LISTS debs)
  execute_process(COMMAND "${DPKG_DEB}" -x "${deb}" "${root}" RESULT_VARIABLE rc)
  check("dpkg-deb -x ${deb} failed" rc EQUAL 0)
endforeach()

# Every program has its man page.
file(GLOB programs RELATIVE "${root}/usr/bin" "${root}/usr/bin/*")
check("no programs in the packages" programs)
foreach(program IN LISTS programs)
  check("no man page for ${program}" EXISTS "${root}/usr/share/man/man1/${program}.1.gz")
endforeach()

# `cmake --install` installs what the packages hold, no more and no less.
set(install_root "${OUT_DIR}/install-root")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${install_root}/usr"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
check("cmake --install failed:\n${out}" rc EQUAL 0)
list_tree(packaged "${root}")
list_tree(installed "${install_root}")
set(only_packaged ${packaged})
list(REMOVE_ITEM only_packaged ${installed})
set(only_installed ${installed})
list(REMOVE_ITEM only_installed ${packaged})
list(LENGTH packaged packaged_count)
list(LENGTH only_packaged only_packaged_count)
list(LENGTH only_installed only_installed_count)
check("the packages hold no files" packaged_count GREATER 0)
check("only in the packages: ${only_packaged}" only_packaged_count EQUAL 0)
check("only installed by cmake --install: ${only_installed}" only_installed_count EQUAL 0)

# The programs run from the unpacked packages; the windows answer without a display.
execute_process(COMMAND "${root}/usr/bin/padwright-cli" --version RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
check("padwright-cli --version: exit ${rc}, \"${out}${err}\"" rc EQUAL 0 AND out MATCHES "${VERSION}")
foreach(window padwright-second padwright-third padwright-demo)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          --unset=QT_QPA_PLATFORM "${root}/usr/bin/${window}" --help
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  check("${window} --help: exit ${rc}, \"${out}${err}\""
        rc EQUAL 0 AND out MATCHES "^Usage: ${window} ")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          --unset=QT_QPA_PLATFORM "${root}/usr/bin/${window}" --version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  check("${window} --version: exit ${rc}, \"${out}${err}\""
        rc EQUAL 0 AND out STREQUAL "${window} ${VERSION}\n")
endforeach()

# The rule as installed: hidraw nodes of the loader and of the pad, for the user at the seat.
file(STRINGS "${root}/usr/lib/udev/rules.d/70-padwright.rules" rules REGEX "^[^#]")
set(loader "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"${LOADER_VID}\", ATTRS{idProduct}==\"${LOADER_PID}\", TAG+=\"uaccess\"")
set(pad "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"${GAMEPAD_VID}\", ATTRS{idProduct}==\"${GAMEPAD_PID}\", TAG+=\"uaccess\"")
list(FIND rules "${loader}" at)
check("the rule has no line for the loader ${LOADER_VID}:${LOADER_PID}: ${rules}" NOT at EQUAL -1)
list(FIND rules "${pad}" at)
check("the rule has no line for the pad ${GAMEPAD_VID}:${GAMEPAD_PID}: ${rules}"
      NOT at EQUAL -1)
# And, commented out, the group alternative for a bench whose user is not at the seat.
file(STRINGS "${root}/usr/lib/udev/rules.d/70-padwright.rules" group_lines
     REGEX "^#SUBSYSTEM==.*GROUP=\"plugdev\", MODE=\"0660\"$")
foreach(id "${LOADER_VID}\", ATTRS{idProduct}==\"${LOADER_PID}"
           "${GAMEPAD_VID}\", ATTRS{idProduct}==\"${GAMEPAD_PID}")
  string(FIND "${group_lines}" "${id}" at)
  check("the rule has no commented group line for ${id}: ${group_lines}" NOT at EQUAL -1)
endforeach()

# Every menu entry starts a program of the package and names its icon.
foreach(entry padwright-second padwright-third padwright-demo)
  file(STRINGS "${root}/usr/share/applications/${entry}.desktop" exec REGEX "^Exec=")
  check("${entry}.desktop starts \"${exec}\"" exec STREQUAL "Exec=${entry}")
  file(STRINGS "${root}/usr/share/applications/${entry}.desktop" icon REGEX "^Icon=")
  check("${entry}.desktop shows \"${icon}\"" icon STREQUAL "Icon=padwright")
endforeach()

# Every menu entry names, describes and finds the window in each language; the pad's brand stays
# as it is, and a translated keyword list still ends in a semicolon.
string(REPLACE "," ";" languages "${LANGUAGES}")
check("no languages given" languages)
foreach(entry padwright-second padwright-third padwright-demo)
  # Read whole: a keyword list's semicolons would split a CMake list of lines.
  file(READ "${root}/usr/share/applications/${entry}.desktop" text)
  foreach(language IN LISTS languages)
    foreach(key Name GenericName Comment Keywords)
      set(value "")
      set(found FALSE)
      if(text MATCHES "\n${key}\\[${language}\\]=([^\n]+)")
        set(value "${CMAKE_MATCH_1}")
        set(found TRUE)
      endif()
      check("${entry}.desktop has no ${key}[${language}]" found)
      if(key STREQUAL "Name")
        check("${entry}.desktop: Name[${language}]=${value} lacks Halvern" value MATCHES "Halvern")
      elseif(key STREQUAL "Keywords")
        # (The test is made here: a semicolon in check's arguments would split them.)
        set(listed FALSE)
        if(value MATCHES "^([^;]+;)+$")
          set(listed TRUE)
        endif()
        check("${entry}.desktop: Keywords[${language}]=${value} is not a list ending in ';'"
              listed)
      endif()
    endforeach()
  endforeach()
endforeach()

# Every element of the metainfo that AppStream translates is there once in each language: as many
# <summary xml:lang="de"> as <summary>, and so on (a name marked translate="no" counts in neither).
foreach(metainfo org.padwright.padwright org.padwright.padwright.cli)
  file(READ "${root}/usr/share/metainfo/${metainfo}.metainfo.xml" xml)
  foreach(tag name summary developer_name p li keyword)
    string(REGEX MATCHALL "<${tag}>" english "${xml}")
    list(LENGTH english english_count)
    foreach(language IN LISTS languages)
      string(REGEX MATCHALL "<${tag} xml:lang=\"${language}\">" translated "${xml}")
      list(LENGTH translated translated_count)
      check("${metainfo}: ${translated_count} <${tag}> in ${language}, ${english_count} in English"
            translated_count EQUAL english_count)
    endforeach()
  endforeach()
endforeach()

# lintian, Debian's package checker: no error and no warning (release builds only).
if(LINTIAN)
  execute_process(COMMAND "${LINTIAN}" --fail-on error,warning --tag-display-limit 0 ${debs}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message(STATUS "lintian (exit ${rc}):\n${out}")
  check("lintian reports errors or warnings (above)" rc EQUAL 0)
endif()

math(EXPR passed "${checks} - ${failures}")
message(STATUS "package checks: ${passed} passed, ${failures} failed")
if(failures GREATER 0)
  message(FATAL_ERROR "the packages are not as they should be")
endif()
