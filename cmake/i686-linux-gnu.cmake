# Cross-building for 32-bit x86 (i386) with Debian's g++-i686-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAMBRIOL_CROSS_TRIPLET i686-linux-gnu)
set(TAMBRIOL_QEMU qemu-i386-static)
set(TAMBRIOL_DEBIAN_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
