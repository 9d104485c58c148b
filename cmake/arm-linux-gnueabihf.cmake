# Cross-building for 32-bit Arm, hard float (armhf) with Debian's g++-arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TAMBRIOL_CROSS_TRIPLET arm-linux-gnueabihf)
set(TAMBRIOL_QEMU qemu-arm-static)
set(TAMBRIOL_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
