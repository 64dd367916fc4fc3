# Checks that the resource table survives what installation does to a binary:
# run-path rewriting and removal (file(RPATH_*), as in cmake_install.cmake)
# and cmake --install --strip.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${RESCAT}" list "${PROBE}" OUTPUT_VARIABLE expected RESULT_VARIABLE rc)
if(rc OR NOT expected MATCHES "10 1 0x400")
  message(FATAL_ERROR "probe has no resources: ${expected}")
endif()

function(check file what)
  execute_process(COMMAND "${RESCAT}" list "${file}" OUTPUT_VARIABLE got RESULT_VARIABLE rc)
  if(rc OR NOT got STREQUAL expected)
    message(FATAL_ERROR "${what}: resources lost\nexpected:\n${expected}\ngot:\n${got}")
  endif()
  execute_process(COMMAND "${file}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(rc OR NOT out MATCHES "title=Probe")
    message(FATAL_ERROR "${what}: the program does not run as before: ${rc} ${out}")
  endif()
endfunction()

file(COPY "${PROBE}" DESTINATION "${WORK}/rpath")
get_filename_component(name "${PROBE}" NAME)
set(copy "${WORK}/rpath/${name}")
file(RPATH_CHANGE FILE "${copy}" OLD_RPATH "/opt/zelm-probe-rpath/lib" NEW_RPATH "/opt/z")
check("${copy}" "run path changed")
file(RPATH_REMOVE FILE "${copy}")
check("${copy}" "run path removed")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component zelm_resources_probe
                        --prefix "${WORK}/prefix" --strip
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
check("${WORK}/prefix/bin/${name}" "installed with --strip")
