/*
 * Joins both texts as they are: "24-05-01" and "007" give "24-05-01.007".
 */
#include "app/archive_name.h"

namespace tambriol::app {

runtime::Text ArchiveName(const runtime::Text& date_stamp, const runtime::Text& sequence_text) {
  return date_stamp + runtime::Text(".") + sequence_text;
}

}  // namespace tambriol::app
