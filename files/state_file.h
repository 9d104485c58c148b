#pragma once
// The state file "TAMBRIOL.INI": the date stamp and sequence text of the last archive.

#include "runtime/text.h"

namespace tambriol::files {

struct StoredState {
  runtime::Text date;    // what followed "DATE=", empty without such a line
  runtime::Text number;  // what followed "NUM=", empty without such a line
};

StoredState ReadStateFile();
void WriteStateFile(const runtime::Text& date_stamp, const runtime::Text& sequence_text);

}  // namespace tambriol::files
