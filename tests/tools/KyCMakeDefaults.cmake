# The build without presets: Release when no build type is given, and the
# tests only when kyhttp is the top-level project. Configures the source
# alone and a project that adds it as a subfolder, and reads their caches.
#   cmake -DKY_SOURCE=<kyhttp> -DKY_WORK=<empty folder> -P KyCMakeDefaults.cmake
file(REMOVE_RECURSE ${KY_WORK})
file(MAKE_DIRECTORY ${KY_WORK}/consumer)
file(WRITE ${KY_WORK}/consumer/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.20)\nproject(consumer LANGUAGES CXX)\n"
  "add_subdirectory(\"${KY_SOURCE}\" kyhttp)\n")

function(configure source binary)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${binary} -DKYHTTP_BUILD_TOOLS=OFF
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring ${source} failed: ${errors}")
  endif()
endfunction()

function(expect_cache binary name expected)
  file(STRINGS ${binary}/CMakeCache.txt line REGEX "^${name}:")
  string(REGEX REPLACE "^[^=]*=" "" value "${line}")
  if(NOT value STREQUAL expected)
    message(FATAL_ERROR "${binary}: ${name} is '${value}', not '${expected}'")
  endif()
endfunction()

configure(${KY_SOURCE} ${KY_WORK}/alone)
expect_cache(${KY_WORK}/alone CMAKE_BUILD_TYPE Release)
expect_cache(${KY_WORK}/alone KYHTTP_BUILD_TESTS ON)

configure(${KY_WORK}/consumer ${KY_WORK}/consumer/build)
expect_cache(${KY_WORK}/consumer/build KYHTTP_BUILD_TESTS OFF)
expect_cache(${KY_WORK}/consumer/build CMAKE_BUILD_TYPE "")
