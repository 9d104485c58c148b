#pragma once
// A run cut short between the rename of the log and the replacing of the state file
// leaves the new state file made ready and flushed beside the old one. It bears a
// name drawn from the old state file's identity, so that the next run, finding the
// state file still as it was, can find it and finish what was cut short.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tambriol::platform {

// The bits of the name of the new state file made ready for a state file of this
// identity (device, file, size and time of last change).
std::uint64_t PreparedNameBits(std::uint64_t device, std::uint64_t file, std::uint64_t size,
                               std::int64_t seconds, std::int64_t nanoseconds);

// The archive name that a state file of these bytes records ("DATE=d", "NUM=n",
// each ended by CR LF, and nothing else: "d.n"); nullopt for any other bytes.
std::optional<std::string> ArchiveNameOfState(std::string_view bytes);

}  // namespace tambriol::platform
