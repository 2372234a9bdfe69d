# What `cmake --install` puts where, and the Debian package CPack builds from
# it: the binary in PREFIX/bin and the manual page, compressed as Debian
# expects, in PREFIX/share/man/man1. Included at the end of the top-level
# CMakeLists.txt.
include(GNUInstallDirs)

find_program(DIRSERVE_GZIP gzip REQUIRED)
set(dirserve_man_source ${CMAKE_SOURCE_DIR}/man/dirserve.1)
set(dirserve_man_gz ${CMAKE_BINARY_DIR}/man/dirserve.1.gz)
# -n leaves name and time out of the gzip header, so the page is reproducible.
add_custom_command(
  OUTPUT ${dirserve_man_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${DIRSERVE_GZIP} ${dirserve_man_source}
          ${dirserve_man_gz}
  DEPENDS ${dirserve_man_source}
  VERBATIM)
add_custom_target(dirserve_man ALL DEPENDS ${dirserve_man_gz})

install(TARGETS dirserve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${dirserve_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dirserve)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dirserve developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "publish one directory over HTTP/1.0 and HTTP/1.1")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "dirserve developers")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The extended description; CPack puts the summary line before it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "dirserve serves the files below one directory over plain HTTP: files with
their media type and modification date, index pages and generated listings
for directories, byte ranges (multipart included), conditional requests,
keep-alive and pipelining. It only reads the served tree and is configured
by its command line alone.")
include(CPack)
