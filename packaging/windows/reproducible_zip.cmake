# Run by cpack after it made the Windows zip (CPACK_POST_BUILD_SCRIPTS): puts its
# members in the order of their names, so that its bytes depend on the sources
# alone, not on the order in which the disk lists a directory.
find_program(TAMBRIOL_PYTHON python3 REQUIRED)
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${TAMBRIOL_PYTHON}" -B "${CMAKE_CURRENT_LIST_DIR}/sort_zip.py" "${zip}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
