# Makes an installed Padwright.exe the one that ships, when cpack (or cmake --install) puts it
# into an edition's folder: its symbols stripped (they stay beside the build, in the file its
# .gnu_debuglink section names), then, when a certificate is given, signed with osslsigncode and
# time-stamped (a certificate without a time-stamping service is refused).
#
# Set by the install step: PADWRIGHT_SHIPPED (the installed program), PADWRIGHT_DEBUG_FILE,
# PADWRIGHT_OBJCOPY, PADWRIGHT_OSSLSIGNCODE, PADWRIGHT_SIGN_DESCRIPTION, and, from the build's
# cache, PADWRIGHT_SIGN_PKCS12, PADWRIGHT_SIGN_PASSWORD_FILE and PADWRIGHT_SIGN_TIMESTAMP_URL;
# where those three are empty, the variables of the same names in the environment of the packing
# step count (so that a release job can hand in its certificate without writing it into a build
# directory). No certificate: the program ships unsigned.

execute_process(COMMAND "${PADWRIGHT_OBJCOPY}" --strip-all
                        "--add-gnu-debuglink=${PADWRIGHT_DEBUG_FILE}" "${PADWRIGHT_SHIPPED}"
                RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
  message(FATAL_ERROR "stripping ${PADWRIGHT_SHIPPED} failed")
endif()

foreach(setting PKCS12 PASSWORD_FILE TIMESTAMP_URL)
  if("${PADWRIGHT_SIGN_${setting}}" STREQUAL "")
    set(PADWRIGHT_SIGN_${setting} "$ENV{PADWRIGHT_SIGN_${setting}}")
  endif()
endforeach()
if("${PADWRIGHT_SIGN_PKCS12}" STREQUAL "")
  return()
endif()

if(NOT PADWRIGHT_OSSLSIGNCODE)
  message(FATAL_ERROR "a certificate is given (PADWRIGHT_SIGN_PKCS12) but osslsigncode is missing")
endif()
if(NOT EXISTS "${PADWRIGHT_SIGN_PKCS12}")
  message(FATAL_ERROR "no certificate at PADWRIGHT_SIGN_PKCS12: ${PADWRIGHT_SIGN_PKCS12}")
endif()
if(NOT EXISTS "${PADWRIGHT_SIGN_PASSWORD_FILE}")
  message(FATAL_ERROR "PADWRIGHT_SIGN_PASSWORD_FILE must name the file that holds the "
                      "certificate's password: ${PADWRIGHT_SIGN_PASSWORD_FILE}")
endif()
# A signature without a time stamp stops being valid when the certificate expires; with one, it
# stays valid for what was signed while the certificate was.
if("${PADWRIGHT_SIGN_TIMESTAMP_URL}" STREQUAL "")
  message(FATAL_ERROR "a certificate is given (PADWRIGHT_SIGN_PKCS12) but no time-stamping "
                      "service (PADWRIGHT_SIGN_TIMESTAMP_URL): a signature without a time stamp "
                      "becomes invalid when the certificate expires")
endif()
set(timestamp -ts "${PADWRIGHT_SIGN_TIMESTAMP_URL}")
set(signed "${PADWRIGHT_SHIPPED}.signed")
file(REMOVE "${signed}")
execute_process(COMMAND "${PADWRIGHT_OSSLSIGNCODE}" sign -pkcs12 "${PADWRIGHT_SIGN_PKCS12}"
                        -readpass "${PADWRIGHT_SIGN_PASSWORD_FILE}" -h sha256
                        -n "${PADWRIGHT_SIGN_DESCRIPTION}" ${timestamp}
                        -in "${PADWRIGHT_SHIPPED}" -out "${signed}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "signing ${PADWRIGHT_SHIPPED} failed: ${output}")
endif()
file(RENAME "${signed}" "${PADWRIGHT_SHIPPED}")
message(STATUS "Signed ${PADWRIGHT_SHIPPED}")
