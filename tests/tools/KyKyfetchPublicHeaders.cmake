# kyfetch is a host of the library like any other: its sources include the
# library's public http/ and foundation/ headers only, never those of the
# layers below (net/, platform/, auth/, crypto/).
#
#   cmake -DKY_SOURCES=tools/kyfetch -P KyKyfetchPublicHeaders.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT KY_SOURCES OR NOT IS_DIRECTORY "${KY_SOURCES}")
  message(FATAL_ERROR "no kyfetch sources at '${KY_SOURCES}'")
endif()
file(GLOB sources "${KY_SOURCES}/*.cpp" "${KY_SOURCES}/*.h")
if(NOT sources)
  message(FATAL_ERROR "no kyfetch sources in ${KY_SOURCES}")
endif()
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](net|platform|auth|crypto)/")
  foreach(line IN LISTS lines)
    get_filename_component(name "${source}" NAME)
    string(APPEND found "\n  ${name}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "kyfetch includes headers below the public API:${found}")
endif()
list(LENGTH sources count)
message(STATUS "${count} kyfetch sources include public headers only")
