#pragma once
// The date stamp of an archive name, from the system date.

#include "runtime/text.h"

namespace tambriol::app {

// The system date as yy-mm-dd.
runtime::Text MakeDateStamp();

}  // namespace tambriol::app
