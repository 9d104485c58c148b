# Cross-building for IBM Z, big-endian (s390x) with Debian's g++-s390x-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TAMBRIOL_CROSS_TRIPLET s390x-linux-gnu)
set(TAMBRIOL_QEMU qemu-s390x-static)
set(TAMBRIOL_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
