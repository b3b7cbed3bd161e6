# Run by `cmake --install`: writes kyhttp.pc from its template straight into
# <libdir>/pkgconfig of this install, for the prefix actually installed to
# (cmake --install --prefix DIR; DESTDIR is honoured and not written into the
# file). Folders given relative to the prefix are written as ${prefix}/...
function(ky_write_pkg_config template)
  set(KYHTTP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${KYHTTP_PC_${kind}}")
      set(KYHTTP_PC_FULL_${kind} "${KYHTTP_PC_${kind}}")
      set(full_${kind} "${KYHTTP_PC_${kind}}")
    else()
      set(KYHTTP_PC_FULL_${kind} "\${prefix}/${KYHTTP_PC_${kind}}")
      set(full_${kind} "${CMAKE_INSTALL_PREFIX}/${KYHTTP_PC_${kind}}")
    endif()
  endforeach()
  set(destination "$ENV{DESTDIR}${full_LIBDIR}/pkgconfig/kyhttp.pc")
  message(STATUS "Installing: ${destination}")
  configure_file("${template}" "${destination}" @ONLY)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${destination}" PARENT_SCOPE)
endfunction()
