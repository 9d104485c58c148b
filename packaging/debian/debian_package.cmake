# The Debian package that `cpack` makes of what `cmake --install` puts in place: the
# program, its manual page, the licence and changelog, the lintian override of the
# static link, and the systemd template units (installed, not enabled).
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMBRIOL_MAINTAINER}")
# lintian wants the lines of the long description within 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Run in a log directory, tambriol renames the file CONSOLE to today's archive"
       "name (the date as yy-mm-dd, a point and a three-digit count of that day's"
       "archives) and records the name in the state file TAMBRIOL.INI, so that the"
       "next run counts on. A failed run prints a report in Japanese (Shift-JIS) and"
       "exits with its error number. The systemd units tambriol@.service and"
       "tambriol@.timer archive a directory daily.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The same sources give the same bytes: see the script.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/reproducible_deb.cmake)
# A cross build's package is for the machine it was built for (its toolchain file
# names it), not for the one that built it.
if(TAMBRIOL_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAMBRIOL_DEBIAN_ARCH})
endif()
if(NOT TAMBRIOL_STATIC)
  # A static program needs no other package; a dynamic one needs its shared libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Debian ships manual pages and changelogs compressed with gzip -9n: no name and no
# time stamp inside, so the same sources give the same bytes.
set(tambriol_compressed ${CMAKE_BINARY_DIR}/packaging)
foreach(source IN ITEMS man/tambriol.1 packaging/debian/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${tambriol_compressed}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tambriol_compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${tambriol_compressed}/${name}
    COMMAND gzip -9nf ${tambriol_compressed}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND tambriol_compressed_files ${tambriol_compressed}/${name}.gz)
endforeach()
add_custom_target(tambriol_compressed_docs ALL DEPENDS ${tambriol_compressed_files})

set(tambriol_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tambriol)
install(FILES ${tambriol_compressed}/tambriol.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/debian/copyright ${tambriol_compressed}/changelog.gz
        DESTINATION ${tambriol_docdir})
install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME tambriol)
# The units name /usr/bin/tambriol, where the package puts it.
install(FILES packaging/systemd/tambriol@.service packaging/systemd/tambriol@.timer
        DESTINATION lib/systemd/system)
