# Installs both editions' components of the Windows build BUILD into TO, as cpack does when it
# packs the zips (the install step strips each program, and signs it where a certificate is
# given), so that the stories run the programs people get.
#   cmake -DBUILD=<build> -DTO=<folder> -P InstallShipped.cmake
file(REMOVE_RECURSE "${TO}")
foreach(edition second third)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --component ${edition}
                          --prefix "${TO}"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing the ${edition} edition's zip contents failed")
  endif()
endforeach()
