# Installs the built kyhttp into a fresh prefix, then configures, builds and
# runs a consumer project that finds it with find_package(kyhttp).
set(prefix ${KY_WORK}/prefix)
file(REMOVE_RECURSE ${KY_WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${KY_BUILD} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(status)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
if(NOT EXISTS ${prefix}/include/http/KyDownloader.h)
  message(FATAL_ERROR "the headers were not installed under include/")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${KY_CONSUMER} -B ${KY_WORK}/build
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${KY_CXX}
  "-DCMAKE_CXX_FLAGS=${KY_CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${KY_LINKER_FLAGS}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status)
  message(FATAL_ERROR "the consumer did not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${KY_WORK}/build
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status)
  message(FATAL_ERROR "the consumer did not build:\n${out}")
endif()
execute_process(COMMAND ${KY_WORK}/build/consumer RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "the consumer's fetch did not answer 2: ${status}")
endif()
file(REMOVE_RECURSE ${KY_WORK})
