# What `cmake --install` puts where, and the Debian package CPack builds from
# it: the binary in PREFIX/bin; the manual page and the changelog, compressed
# as Debian expects, in PREFIX/share/man/man1 and PREFIX/share/doc/dirserve
# with the copyright file; the systemd unit template (not enabled) in
# PREFIX/lib/systemd/system and its options file in /etc/default. Included at
# the end of the top-level CMakeLists.txt.
include(GNUInstallDirs)

find_program(DIRSERVE_GZIP gzip REQUIRED)
# Compresses `source` into `output`; -n leaves name and time out of the gzip
# header, so the result is reproducible.
function(dirserve_gzip source output)
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${DIRSERVE_GZIP} ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(dirserve_changelog_source ${CMAKE_SOURCE_DIR}/packaging/changelog)
set(dirserve_man_gz ${CMAKE_BINARY_DIR}/man/dirserve.1.gz)
set(dirserve_changelog_gz ${CMAKE_BINARY_DIR}/doc/changelog.gz)
dirserve_gzip(${CMAKE_SOURCE_DIR}/man/dirserve.1 ${dirserve_man_gz})
dirserve_gzip(${dirserve_changelog_source} ${dirserve_changelog_gz})
add_custom_target(dirserve_docs ALL DEPENDS ${dirserve_man_gz} ${dirserve_changelog_gz})

# The package's version is the changelog's newest entry.
file(STRINGS ${dirserve_changelog_source} dirserve_changelog_head LIMIT_COUNT 1)
if(NOT dirserve_changelog_head MATCHES "^dirserve \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${dirserve_changelog_head}', "
                      "not an entry for version ${PROJECT_VERSION}")
endif()

# Installing (and CPack, which installs before it packs) builds nothing: the
# install target would otherwise build every test and benchmark first. What
# is installed is built beforehand (`make install` and `make deb` build the
# dirserve and dirserve_docs targets).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(dirserve_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/dirserve)
install(TARGETS dirserve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${dirserve_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${dirserve_changelog_gz}
        DESTINATION ${dirserve_docdir})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/dirserve@.service DESTINATION lib/systemd/system)
# The unit reads this exact path whatever the prefix, so it is absolute (under
# DESTDIR when one is given); the package marks it as a conffile.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/default DESTINATION /etc/default RENAME dirserve)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dirserve)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The same name and address as the entries of packaging/changelog.
set(dirserve_maintainer "dirserve developers <devel@dirserve.invalid>")
set(CPACK_PACKAGE_CONTACT "${dirserve_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "publish one directory over HTTP/1.0 and HTTP/1.1")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${dirserve_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# /etc/mime.types gives every type beyond the eleven built in (.mjs, .json,
# .jpeg, .avif, ...); CPack adds the library dependencies after it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS media-types)
file(WRITE ${CMAKE_BINARY_DIR}/debian-control/conffiles "/etc/default/dirserve\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian-control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The extended description; CPack puts the summary line before it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "dirserve serves the files below one directory over plain HTTP: files with
their media type and modification date, index pages and generated listings
for directories, byte ranges (multipart included), conditional requests,
keep-alive and pipelining. It only reads the served tree and is configured
by its command line alone.")
include(CPack)
