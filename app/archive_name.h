#pragma once
// The archive name: date stamp, point, three-character sequence text.

#include "runtime/text.h"

namespace tambriol::app {

runtime::Text ArchiveName(const runtime::Text& date_stamp, const runtime::Text& sequence_text);

}  // namespace tambriol::app
