# The Windows package: a zip holding tambriol.exe, the README and the licence as
# Windows text, and a Task Scheduler definition to import. Only the files of the
# component windows_zip go in, so that the exe sits at the top, not in bin\.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME tambriol-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};windows_zip;/")

# The same sources give the same bytes: see the script.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/windows/reproducible_zip.cmake)

install(TARGETS tambriol RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)

# CR LF line ends, so that every Windows editor shows the lines.
set(tambriol_zip_text ${CMAKE_BINARY_DIR}/packaging/windows)
foreach(pair IN ITEMS "README.md=README.txt" "LICENSE=LICENSE.txt"
                      "packaging/windows/tambriol-task.xml=tambriol-task.xml")
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 name)
  file(READ ${PROJECT_SOURCE_DIR}/${source} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${tambriol_zip_text}/${name} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  install(FILES ${tambriol_zip_text}/${name} DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
endforeach()
