#pragma once
// The state file "TAMBRIOL.INI": the date stamp and sequence text of the last archive.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace tambriol::files {

struct StoredState {
  runtime::Text date;    // what followed "DATE=", empty without such a line
  runtime::Text number;  // what followed "NUM=", empty without such a line
};

StoredState ReadStateFile();
// Makes the state file's new contents ready before the log is renamed, so that a
// full disk, or a state file that cannot be replaced, stops the run while the log
// still has its name: a failure is the number its writing would have had. The new
// file takes the first of `names` that is free (cut_run.h); none free stops the run.
void PrepareStateFile(const runtime::Text& date_stamp, const runtime::Text& sequence_text,
                      std::span<const std::uint64_t> names = {});
// Writes the state file anew, line by line through its channel; where it was made
// ready, the stand-in takes exactly the bytes made ready and fails the run on any
// other. Once the new state is in place, the records in `found` (cut_run.h) go.
void WriteStateFile(const runtime::Text& date_stamp, const runtime::Text& sequence_text,
                    std::span<const std::uint64_t> found = {});

// The bytes of a state as written, and the state of bytes that are exactly such (the
// date stamp's eight bytes and the sequence text's three, neither holding a byte that
// a file name may not), nullopt for any other bytes.
std::string StateBytes(const runtime::Text& date, const runtime::Text& number);
std::optional<StoredState> AsWritten(std::string_view bytes);

}  // namespace tambriol::files
