# A good run's code and data laid out together: each function and object in a section
# of its own, and the linker puts the ones a good run touches (app/good_run_order.txt,
# made and checked by scripts/good_run_layout.py) side by side, so that a run touches a
# few pages of the program rather than dozens spread over it. Only lld takes a list of symbols to order
# by; the C library's functions have no sections of their own to order by name. The
# list is of the x86-64 static build, so other machines keep their usual layout
# (lld 14 has been seen to fail on an s390x object).
set(tambriol_layout_default OFF)
if(TAMBRIOL_STATIC AND NOT WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(tambriol_layout_default ON)
endif()
option(TAMBRIOL_LAYOUT "Lay out the code of a good run together (lld, x86-64 static builds)"
       ${tambriol_layout_default})

if(TAMBRIOL_LAYOUT)
  find_program(TAMBRIOL_LLD NAMES ld.lld)
  if(NOT TAMBRIOL_LLD)
    message(FATAL_ERROR "TAMBRIOL_LAYOUT needs the linker lld (Debian package lld: "
                        "scripts/packages.sh demo installs it), or configure with -DTAMBRIOL_LAYOUT=OFF")
  endif()
  set(TAMBRIOL_GOOD_RUN_ORDER ${PROJECT_SOURCE_DIR}/app/good_run_order.txt)
  add_compile_options(-ffunction-sections -fdata-sections)
  # -O2 rather than the -O3 of CMake's Release: a run is over before the larger code
  # pays for itself, and less of it is touched (bench/paired_ratio.sh). Later on the
  # command line than the build type's flags, so it is the one that holds.
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    add_compile_options(-O2)
  endif()
endif()

# The linker's part, for the program alone (the tests keep the usual linker).
function(tambriol_lay_out target)
  if(NOT TAMBRIOL_LAYOUT)
    return()
  endif()
  target_link_options(${target} PRIVATE -fuse-ld=lld -Wl,--gc-sections
                      -Wl,--symbol-ordering-file=${TAMBRIOL_GOOD_RUN_ORDER})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TAMBRIOL_GOOD_RUN_ORDER})
endfunction()
