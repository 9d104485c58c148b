#pragma once
// The few calls of the POSIX host that Linux has and POSIX does not, each with what
// the host does where they are missing.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tambriol::platform::linux_calls {

// A rename that never replaces an existing name; 0, or errno (ENOSYS where the
// system has no such call, EINVAL where the file system cannot refuse).
int RenameNoReplace(int directory, const char* old_name, const char* new_name);

// A handle that only names a file (O_PATH): it opens no device and blocks on no FIFO.
// Elsewhere a plain read-only open with O_NONBLOCK.
int OpenPathOnly(int directory, const char* name, int flags);

// Random bytes from the kernel; false when it gives none.
bool FillRandom(std::span<std::uint8_t> bytes);

// The user the program runs as, without a system call where the kernel has told us.
uid_t EffectiveUser();
gid_t EffectiveGroup();

// The names in a directory; false when they cannot be listed. Reads from the
// handle's current position, so it is meant for one listing per handle.
bool ListDirectory(int directory, std::vector<std::string>& names);

}  // namespace tambriol::platform::linux_calls

namespace tambriol::platform::linux_calls {

// The target of the link that `link` (from OpenPathOnly) names; `directory` and
// `name` name it too, where a handle of a link cannot be read. -1 with errno on failure.
ssize_t ReadLink(int link, int directory, const char* name, char* target, std::size_t size);

}  // namespace tambriol::platform::linux_calls
