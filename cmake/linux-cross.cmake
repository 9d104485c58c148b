# What the Linux cross builds share, included by one small file per architecture
# that sets TAMBRIOL_CROSS_TRIPLET (the GNU triplet of Debian's cross compilers),
# TAMBRIOL_QEMU (the user-mode emulator) and TAMBRIOL_DEBIAN_ARCH (the package's
# Architecture field).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TAMBRIOL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAMBRIOL_CROSS_TRIPLET}-g++)

# The target's libraries and headers are Debian's cross packages under /usr/<triplet>.
set(CMAKE_FIND_ROOT_PATH /usr/${TAMBRIOL_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is static: the emulator then needs no library prefix (-L), which
# would also turn the tests' absolute paths, "/" first, into paths below it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs, the discovery of their tests and the binary under test run in the
# emulator, called directly: no binfmt_misc registration is needed.
find_program(TAMBRIOL_QEMU_PROGRAM NAMES ${TAMBRIOL_QEMU})
if(TAMBRIOL_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMBRIOL_QEMU_PROGRAM})
endif()
