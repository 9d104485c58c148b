# Run by cpack after it made the Debian package (CPACK_POST_BUILD_SCRIPTS): makes the
# package again with dpkg-deb from what cpack put in it, so that its bytes depend on
# the sources alone. CPack takes the modes of the directories in the data tarball
# and of the ar members from the disk, so from the builder's umask, and counts the
# directories' sizes on the disk, so the file system's, into Installed-Size;
# dpkg-deb sorts the files, gives them root as owner, fixed ar modes and, with
# SOURCE_DATE_EPOCH, its time stamps.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  # Directories 0755, programs 0755, all else 0644, whatever the umask made of them.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  set(installed_kib 0)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      math(EXPR installed_kib "${installed_kib} + 1")
      continue()
    endif()
    file(RELATIVE_PATH name "${tree}" "${entry}")
    if(name MATCHES "^usr/bin/")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    # The estimate Debian asks for: each file in whole KiB, each directory as one.
    if(NOT name MATCHES "^DEBIAN/")
      file(SIZE "${entry}" bytes)
      math(EXPR installed_kib "${installed_kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(CHMOD "${tree}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # DEBIAN/ itself is not installed.
  math(EXPR installed_kib "${installed_kib} - 1")

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${installed_kib}\n" control
         "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  file(REMOVE "${deb}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
