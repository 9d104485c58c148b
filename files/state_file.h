#pragma once
// The state file "TAMBRIOL.INI": the date stamp and sequence text of the last archive.

#include "runtime/text.h"

namespace tambriol::files {

struct StoredState {
  runtime::Text date;    // what followed "DATE=", empty without such a line
  runtime::Text number;  // what followed "NUM=", empty without such a line
};

StoredState ReadStateFile();
// Makes the state file's new contents ready before the log is renamed, so that a
// full disk, or a state file that cannot be replaced, stops the run while the log
// still has its name: a failure is the number its writing would have had.
void PrepareStateFile(const runtime::Text& date_stamp, const runtime::Text& sequence_text);
void WriteStateFile(const runtime::Text& date_stamp, const runtime::Text& sequence_text);

}  // namespace tambriol::files
