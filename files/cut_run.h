#pragma once
// A run cut short between its rename of the log and the replacing of the state file is
// known by what it left: its new state file, made ready before the rename, beside the
// state file, recording an archive that exists. The run that reads the state file takes
// that record's state instead, in memory, and goes on from it as from any state; the
// record goes once the run's own new state is in place.
//
// Records are found by name alone, names worked out from the state as read (never from
// the file's inode, device or times, which a copy, a touch or a reboot changes): a few
// names to a generation, tried in order by the run that makes one and all looked at by
// the next, so that names another user planted, or planted and took away again, hide
// nothing. A record taken is of generation g; the record of the run that took it is of
// generation g + 1, so that of two left by runs cut one after the other the later wins.

#include <cstdint>
#include <functional>
#include <vector>

#include "files/state_file.h"
#include "runtime/text.h"

namespace tambriol::files {

// The new state files of runs cut short from the state as read.
struct Records {
  std::vector<std::uint64_t> found;  // looked at and kept: removed once a new state is in place
  std::vector<std::uint64_t> own;    // the names this run's own may take, in order
};

struct Resumed {
  StoredState state;  // the state to go on from: the state file's, or a record's
  Records records;
};

// The archive name of a state, by the run's rule.
using ArchiveNaming =
    std::function<runtime::Text(const runtime::Text& date, const runtime::Text& number)>;

// `read`: the state file as read; `log_file_name`: the log the archives were made of.
// Never fails: what cannot be looked at is not there.
Resumed ResumeCutRun(const StoredState& read, const runtime::Text& log_file_name,
                     const ArchiveNaming& archive_name);

}  // namespace tambriol::files
