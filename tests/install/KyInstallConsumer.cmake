# Installs the built kyhttp into a fresh prefix, then builds and runs a
# consumer program from that prefix alone, found the way KY_MODE names:
#   find_package  a CMake project with find_package(kyhttp)
#   pkg-config    one compiler command with `pkg-config --cflags --libs kyhttp`
# Both check the layout: headers under include/kyhttp/, none of their folders
# straight under include/, kyfetch in bin/.
set(prefix ${KY_WORK}/prefix)
file(REMOVE_RECURSE ${KY_WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${KY_BUILD} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(status)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
if(NOT EXISTS ${prefix}/include/kyhttp/http/KyDownloader.h)
  message(FATAL_ERROR "the headers were not installed under include/kyhttp/")
endif()
foreach(folder http net platform crypto foundation auth)
  if(EXISTS ${prefix}/include/${folder})
    message(FATAL_ERROR "include/${folder} was installed: headers belong under include/kyhttp/")
  endif()
endforeach()
if(KY_WITH_KYFETCH)
  execute_process(COMMAND ${prefix}/bin/kyfetch --version
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status OR NOT out MATCHES "^kyfetch ")
    message(FATAL_ERROR "bin/kyfetch was not installed or does not run: ${status} ${out}")
  endif()
endif()

if(KY_MODE STREQUAL "find_package")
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
  set(consumer ${KY_WORK}/build/consumer)
elseif(KY_MODE STREQUAL "pkg-config")
  find_program(pkg_config NAMES pkg-config pkgconf REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${KY_LIBDIR}/pkgconfig)
  execute_process(COMMAND ${pkg_config} --cflags --libs kyhttp
    RESULT_VARIABLE status OUTPUT_VARIABLE flags ERROR_VARIABLE out
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status)
    message(FATAL_ERROR "pkg-config does not know kyhttp:\n${out}")
  endif()
  if(NOT flags MATCHES "-I${prefix}/include/kyhttp( |$)")
    message(FATAL_ERROR "pkg-config --cflags does not name ${prefix}/include/kyhttp: ${flags}")
  endif()
  # The way a Makefile would: $(CXX) $(CXXFLAGS) main.cpp $(pkg-config ...).
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${KY_CXX_FLAGS}")
  separate_arguments(linker_flags UNIX_COMMAND "${KY_LINKER_FLAGS}")
  set(consumer ${KY_WORK}/consumer)
  execute_process(COMMAND ${KY_CXX} -std=c++17 ${cxx_flags} ${KY_CONSUMER}/main.cpp
    -o ${consumer} ${flags} ${linker_flags}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status)
    message(FATAL_ERROR "the consumer did not build with pkg-config's flags (${flags}):\n${out}")
  endif()
else()
  message(FATAL_ERROR "KY_MODE must be find_package or pkg-config, not '${KY_MODE}'")
endif()
execute_process(COMMAND ${consumer} RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "the consumer's fetch did not answer 2: ${status}")
endif()
file(REMOVE_RECURSE ${KY_WORK})
