#include "app/sequence_number.h"

#include "app/number_text.h"
#include "runtime/real_number.h"

namespace tambriol::app {

float NextSequenceNumber(const runtime::Text& date_stamp, const runtime::Text& stored_date,
                         float stored_number) {
  // Byte for byte: a stored date with a trailing blank or another form starts anew.
  if (date_stamp == stored_date) return runtime::AddSingle(stored_number, 1.0F);
  return 1.0F;
}

// The decimal text always has a blank or sign in front, so it is long enough for
// each branch: two characters below 10, three from 10, four from 100.
runtime::Text SequenceText(float sequence_number) {
  const runtime::Text decimal = NumberText(sequence_number);
  if (sequence_number < 10.0F) return runtime::Text("00") + decimal.Last(1);
  if (sequence_number < 100.0F) return runtime::Text("0") + decimal.Last(2);
  return decimal.Last(3);
}

}  // namespace tambriol::app
