/*
 * Fills the table through which the host's file code reaches the C library, so control passes from
 * a caller such as PosixFiles through an entry straight into the call of the same name. Results
 * and errno come back untouched: a caller reads errno right after a failure, and repeats an
 * interrupted read itself. Being constinit, the table is complete before any constructor of a
 * static object runs. The initializers must keep the order of the fields in PosixCalls, and an
 * entry left out would be a null pointer that crashes at its first use.
 */
#include "platform/posix/calls.h"

#include <fcntl.h>
#include <stdio.h>  // renameat
#include <sys/file.h>
#include <unistd.h>

#include <ctime>

namespace tambriol::platform {

// Each through a function of the table's own type: some of these are macros or
// inline wrappers of the C library, whose address could not be taken as it is.
constinit PosixCalls posix_calls = {
    .openat = [](int directory, const char* name, int flags,
                 mode_t mode) { return ::openat(directory, name, flags, mode); },
    .fstat = [](int fd, struct stat* status) { return ::fstat(fd, status); },
    .fstatat = [](int directory, const char* name, struct stat* status,
                  int flags) { return ::fstatat(directory, name, status, flags); },
    .readlinkat = [](int directory, const char* name, char* target,
                     std::size_t size) { return ::readlinkat(directory, name, target, size); },
    .read = [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); },
    .pread = [](int fd, void* buffer, std::size_t size,
                off_t offset) { return ::pread(fd, buffer, size, offset); },
    .write = [](int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); },
    .pwrite = [](int fd, const void* bytes, std::size_t size,
                 off_t offset) { return ::pwrite(fd, bytes, size, offset); },
    .fsync = [](int fd) { return ::fsync(fd); },
    .ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); },
    .fchown = [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    .renameat =
        [](int old_directory, const char* old_name, int new_directory, const char* new_name) {
          // Replaces an existing new_name without a word, so MoveAside comes here only after the
          // no-replace rename gave EINVAL or ENOSYS and Exists saw nothing under the aside name.
          return ::renameat(old_directory, old_name, new_directory, new_name);
        },
    .linkat =
        [](int old_directory, const char* old_name, int new_directory, const char* new_name,
           int flags) { return ::linkat(old_directory, old_name, new_directory, new_name, flags); },
    .unlinkat = [](int directory, const char* name,
                   int flags) { return ::unlinkat(directory, name, flags); },
    .flock = [](int fd, int operation) { return ::flock(fd, operation); },
    .close = [](int fd) { return ::close(fd); },
    .dup = [](int fd) { return ::dup(fd); },
    .getentropy = [](void* buffer, std::size_t size) { return ::getentropy(buffer, size); },
    .time = [](std::time_t* now) { return std::time(now); },
};

}  // namespace tambriol::platform
