# Cross-building for 64-bit Arm (arm64) with Debian's g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAMBRIOL_CROSS_TRIPLET aarch64-linux-gnu)
set(TAMBRIOL_QEMU qemu-aarch64-static)
set(TAMBRIOL_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
