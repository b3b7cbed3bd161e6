# Checks the objects of a static library for code that would run before main
# or outside the caller's thread:
#   static initialiser    .init_array / .ctors contributions (namespace-scope
#                         objects with constructors, dynamic initialisers)
#   local static          __cxa_guard_acquire (function-local static with
#                         dynamic initialisation)
#   exit-time destructor  __cxa_atexit / atexit (a static object's destructor)
#   thread                pthread_create, CreateThread, _beginthread(ex), std::thread
#
#   cmake -DKY_LIBRARY=libkyhttp.a -DKY_OBJDUMP=objdump -DKY_NM=nm -P KyNoStaticInit.cmake
#
# With -DKY_EXPECT_ALL=ON it checks the checker: it passes only when every kind
# above is found (run on a library made to hold each of them).
cmake_minimum_required(VERSION 3.20)

foreach(required KY_LIBRARY KY_OBJDUMP KY_NM)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()
if(NOT EXISTS "${KY_LIBRARY}")
  message(FATAL_ERROR "no library at ${KY_LIBRARY}")
endif()

function(run_tool out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REGEX REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(findings "")
set(kinds_found "")
macro(report kind member detail)
  list(APPEND findings "${kind} in ${member}: ${detail}")
  list(APPEND kinds_found "${kind}")
endmacro()

# objdump -h names each member ("KyText.cpp.o:     file format ...") before
# its section table ("  3 .init_array  00000008 ...").
run_tool(section_lines "${KY_OBJDUMP}" -h "${KY_LIBRARY}")
set(member "?")
foreach(line IN LISTS section_lines)
  if(line MATCHES "^([^ ]+):[ \t]+file format")
    set(member "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ *[0-9]+ (\\.init_array[^ ]*|\\.ctors[^ ]*) +([0-9a-fA-F]+)")
    set(section "${CMAKE_MATCH_1}")
    if(NOT CMAKE_MATCH_2 MATCHES "^0+$")
      report("static initialiser" "${member}" "section ${section}")
    endif()
  endif()
endforeach()

# nm -A prefixes every symbol with "library:member:".
run_tool(symbol_lines "${KY_NM}" -A -u "${KY_LIBRARY}")
foreach(line IN LISTS symbol_lines)
  if(NOT line MATCHES "^[^:]*:([^:]+):.* U ([^ ]+)$")
    continue()
  endif()
  set(member "${CMAKE_MATCH_1}")
  set(symbol "${CMAKE_MATCH_2}")
  if(symbol MATCHES "^__cxa_guard_acquire$")
    report("local static" "${member}" "${symbol}")
  elseif(symbol MATCHES "^(__cxa_atexit|atexit|_onexit)$")
    report("exit-time destructor" "${member}" "${symbol}")
  elseif(symbol MATCHES "^(__imp_)?(pthread_create|CreateThread|_beginthread|_beginthreadex)$"
         OR symbol MATCHES "^_ZNSt6thread" OR symbol MATCHES "^_ZNSt7jthread")
    report("thread" "${member}" "${symbol}")
  endif()
endforeach()

if(KY_EXPECT_ALL)
  foreach(kind "static initialiser" "local static" "exit-time destructor" "thread")
    if(NOT kind IN_LIST kinds_found)
      message(FATAL_ERROR "the check missed the ${kind} of ${KY_LIBRARY}")
    endif()
  endforeach()
  message(STATUS "every kind was found in ${KY_LIBRARY}")
elseif(findings)
  list(JOIN findings "\n  " text)
  message(FATAL_ERROR "${KY_LIBRARY} runs code before main or in threads of its own:\n  ${text}")
else()
  message(STATUS "${KY_LIBRARY}: no static initialisers, no threads")
endif()
