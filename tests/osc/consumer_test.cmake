# Builds and runs the consumer project against the OSC library.
#   MODE=subdirectory  the consumer adds the library's sources (OSC_SOURCE_DIR)
#   MODE=installed     the library is installed from INSTALL_FROM (a configured
#                      and built tree) into WORK_DIR/prefix, and the consumer
#                      finds it with find_package
# Run with cmake -P; any failing step ends the script with an error.
cmake_minimum_required(VERSION 3.25)

foreach(var CONSUMER_SOURCE_DIR OSC_SOURCE_DIR WORK_DIR MODE GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "consumer_test.cmake: ${var} is not set")
  endif()
endforeach()

function(run_step what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  message(STATUS "${what}: done")
  set(last_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(build_dir "${WORK_DIR}/build")
set(configure_args
  -S "${CONSUMER_SOURCE_DIR}" -B "${build_dir}"
  -G "${GENERATOR}"
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")

if(MODE STREQUAL "subdirectory")
  list(APPEND configure_args -DOSCUTILS_SOURCE_DIR=${OSC_SOURCE_DIR})
elseif(MODE STREQUAL "installed")
  set(prefix "${WORK_DIR}/prefix")
  set(install_args --install "${INSTALL_FROM}" --prefix "${prefix}" --component oscutils)
  if(DEFINED INSTALL_CONFIG AND NOT INSTALL_CONFIG STREQUAL "")
    list(APPEND install_args --config "${INSTALL_CONFIG}")
  endif()
  run_step("install" "${CMAKE_COMMAND}" ${install_args})
  foreach(file include/OSCUtils.h)
    if(NOT EXISTS "${prefix}/${file}")
      message(FATAL_ERROR "install did not produce ${file}")
    endif()
  endforeach()
  list(APPEND configure_args -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
else()
  message(FATAL_ERROR "consumer_test.cmake: unknown MODE ${MODE}")
endif()

run_step("configure" "${CMAKE_COMMAND}" ${configure_args})
run_step("build" "${CMAKE_COMMAND}" --build "${build_dir}" -j2)
run_step("run" "${build_dir}/oscutils_consumer")
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "the consumer did not report success:\n${last_output}")
endif()
message(STATUS "consumer (${MODE}) built and ran")
