# Builds one man page from its scdoc source and compresses it as Debian wants it (best
# compression, no name or time stamp in the header).
#   cmake -DSCDOC=... -DSOURCE=page.1.scd -DPAGE=page.1 -P BuildManPage.cmake  -> page.1, page.1.gz
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE}" OUTPUT_FILE "${PAGE}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${err}")
endif()
execute_process(COMMAND gzip -9n -c "${PAGE}" OUTPUT_FILE "${PAGE}.gz" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${PAGE}")
endif()
