# The WebHID adapter's probe for the device port's conformance table, built with the page (the web
# preset) into build-web/port-probe/, apart from the page's folder: probe.html and probe.js.
add_executable(padwright-port-probe ${PROJECT_SOURCE_DIR}/tests/web/PortProbe.cpp)
target_link_libraries(padwright-port-probe PRIVATE padwright_hid_webhid padwright_warnings)
target_include_directories(padwright-port-probe PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(padwright-port-probe PROPERTIES OUTPUT_NAME probe SUFFIX ".js"
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/port-probe)
target_link_options(padwright-port-probe PRIVATE -sSINGLE_FILE=1 -sENVIRONMENT=web
                    -sALLOW_MEMORY_GROWTH=1 -sASYNCIFY_STACK_SIZE=65536
                    "-sEXPORTED_RUNTIME_METHODS=ccall")
configure_file(${PROJECT_SOURCE_DIR}/tests/web/probe.html ${PROJECT_BINARY_DIR}/port-probe/probe.html
               COPYONLY)
