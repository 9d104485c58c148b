#pragma once
// Finishing, on POSIX, what a run cut short after its rename of the log left undone
// (roll_forward.h): the new state file it made ready replaces the old one when it is
// this user's own, no live run holds it, the state file is still the one it was made
// from, and the archive it records exists; otherwise it is removed when it is ours.

#include <sys/stat.h>

#include <string>

namespace tambriol::platform {

// `state`: the status of the state file `name` of `directory`, just opened. True when
// the state file was replaced and must be opened again.
bool RollForward(int directory, const std::string& name, const struct stat& state);

// Where the completion of a cut rename by link moves the log's old name before it is
// judged and removed (PosixFiles::CompletedEarlierRename): a name drawn from the
// archive's identity, so that a next run finds it should that completion be cut short.
std::string AsideNameOf(const std::string& archive, const struct stat& archived);

}  // namespace tambriol::platform
