# Runs the program with no display to connect to: it must end with status 101 and name the cause on
# standard error, before writing anything else.
if(NOT PROGRAM)
  message(FATAL_ERROR "PROGRAM is not set")
endif()
set(runtime_dir ${CMAKE_CURRENT_BINARY_DIR}/no-display-runtime)
file(REMOVE_RECURSE ${runtime_dir})
file(MAKE_DIRECTORY ${runtime_dir})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=GDK_BACKEND
          XDG_RUNTIME_DIR=${runtime_dir} XDG_DATA_HOME=${runtime_dir}/data ${PROGRAM}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 30)
file(REMOVE_RECURSE ${runtime_dir})
if(NOT status EQUAL 101)
  message(FATAL_ERROR "expected exit status 101, got '${status}'\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT err MATCHES "^Failed to initialize gtk backend!")
  message(FATAL_ERROR "standard error does not begin with the gtk message:\n${err}")
endif()
message(STATUS "status ${status}: ${err}")
