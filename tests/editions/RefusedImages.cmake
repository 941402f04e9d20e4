# cmake -DSOURCE=... -DWORK=... -DCHECKER=... -DCLI=... -DGENERATOR=... -P RefusedImages.cmake
#
# Configures the project with one refused image of the second edition after another. Each must
# stop the configuration; where padwright-cli refuses the file as well (update --firmware), the
# configuration must say what it says, and every case names the words it must show.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures 0)

# Each case: its name, the HEX lines (a list; "<BIG>" a 17 MiB file, "<NONE>" no file), further -D
# options, the words the configuration must show (a list), and whether padwright-cli refuses the
# same file.
set(eof ":00000001FF")
set(first ":10000000000102030405060708090A0B0C0D0E0F78")

function(check name lines options expected cli)
  set(hex ${WORK}/${name}.hex)
  if(lines STREQUAL "<NONE>")
    file(REMOVE ${hex})
  elseif(lines STREQUAL "<BIG>")
    # Larger than any image's text: the check must refuse it before the file is read in.
    execute_process(COMMAND truncate -s 17M ${hex} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot make ${hex}")
    endif()
  else()
    list(JOIN lines "\n" text)
    file(WRITE ${hex} "${text}\n")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${name} -G ${GENERATOR}
            -DPADWRIGHT_IMAGE_CHECK=${CHECKER} -DPADWRIGHT_SECOND_HEX=${hex} ${options}
            -DPADWRIGHT_BUILD_TESTS=OFF -DPADWRIGHT_BUILD_BENCH=OFF -DPADWRIGHT_BUILD_QT=OFF
    RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # CMake indents and may wrap what it prints; compare the words alone.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}")
  set(bad "")
  if(configured EQUAL 0)
    set(bad "the configuration went through")
  endif()
  foreach(words IN LISTS expected)
    string(FIND "${said}" "${words}" at)
    if(at EQUAL -1)
      string(APPEND bad " / it does not say \"${words}\"")
    endif()
  endforeach()
  if(cli)
    execute_process(COMMAND ${CLI} update --simulate --firmware ${hex}
                    RESULT_VARIABLE updated OUTPUT_QUIET ERROR_VARIABLE refusal
                    ERROR_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "^padwright-cli: " "" refusal "${refusal}")
    string(REGEX REPLACE "[ \t\r\n]+" " " refusal "${refusal}")
    string(FIND "${said}" "${refusal}" at)
    if(updated EQUAL 0 OR refusal STREQUAL "" OR at EQUAL -1)
      string(APPEND bad " / padwright-cli says \"${refusal}\" (exit ${updated})")
    endif()
  endif()
  if(bad)
    message(SEND_ERROR "${name}: ${bad}\n--- the configuration said:\n${out}")
  else()
    message(STATUS "${name}: refused")
  endif()
endfunction()

# 73728 bytes from 0: past the 69632-byte application flash.
check(beyond_the_flash "${first};:020000040001F9;:101FF000AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA41;${eof}"
      "" "the image ends at 0x00012000, beyond the pad's 69632-byte" ON)
# Starts at 0x100: the vector table would stay erased.
check(starts_at_0x100 ":0401000001020304F1;${eof}" ""
      "the image starts at 0x00000100, not at 0" ON)
# A damaged record: the file's line is named.
check(damaged_record "${first};:0400000001020304F3;${eof}" ""
      "damaged_record.hex:2: checksum mismatch" ON)
check(over_16_MiB "<BIG>" "" "is larger than 16 MiB" ON)
check(no_such_file "<NONE>" "" "No such file or directory" OFF)
# A well-formed image that does not add up to the expected checksum (padwright-cli takes it and
# leaves the verdict to the loader).
check(checksum_mismatch "${first};${eof}" "-DPADWRIGHT_SECOND_CHECKSUM=0x838B"
      "Sum16 0x0078;expected checksum is 0x838B;-DPADWRIGHT_SECOND_CHECKSUM=0x0078;--target padwright-cli"
      OFF)
check(not_a_checksum "${first};${eof}" "-DPADWRIGHT_SECOND_CHECKSUM=0x1G"
      "PADWRIGHT_SECOND_CHECKSUM is \"0x1G\", which is not a 16-bit checksum" OFF)
