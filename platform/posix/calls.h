#pragma once
// The system calls of the POSIX host's files, each made through one entry of this
// table, so that a test can make a real call fail where the system never would on
// demand (the Nth call, one error, in the test's own process). The shipped program
// never changes an entry: a call costs one indirect jump and no system call more.
//
// The calls of POSIX.1-2008, and getentropy and flock, which every POSIX system of
// today has; below them the tables of one system's own calls, each defined only in
// that system's file (platform/posix/<system>/system.cpp).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

struct statx;  // Linux's own (sys/stat.h there)

namespace tambriol::platform {

// Named as the calls are, so that a test says which call it fails.
struct PosixCalls {
  int (*openat)(int directory, const char* name, int flags, mode_t mode);
  int (*fstat)(int fd, struct stat* status);
  int (*fstatat)(int directory, const char* name, struct stat* status, int flags);
  ssize_t (*readlinkat)(int directory, const char* name, char* target, std::size_t size);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  ssize_t (*pwrite)(int fd, const void* bytes, std::size_t size, off_t offset);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*renameat)(int old_directory, const char* old_name, int new_directory, const char* new_name);
  int (*linkat)(int old_directory, const char* old_name, int new_directory, const char* new_name,
                int flags);
  int (*unlinkat)(int directory, const char* name, int flags);
  int (*flock)(int fd, int operation);
  int (*close)(int fd);
  int (*dup)(int fd);
  int (*getentropy)(void* buffer, std::size_t size);
  // The clock of the date read.
  std::time_t (*time)(std::time_t* now);
};

extern PosixCalls posix_calls;

// Linux's own, made as system calls (posix/linux/system.cpp).
struct LinuxCalls {
  long (*renameat2)(int old_directory, const char* old_name, int new_directory,
                    const char* new_name, unsigned flags);
  long (*getrandom)(void* buffer, std::size_t size, unsigned flags);
  long (*getdents64)(int fd, void* buffer, std::size_t size);
  long (*statx)(int directory, const char* name, int flags, unsigned mask, struct statx* status);
  long (*flistxattr)(int fd, char* names, std::size_t size);
  long (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  long (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
};

extern LinuxCalls linux_own_calls;

}  // namespace tambriol::platform
