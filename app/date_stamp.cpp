#include "app/date_stamp.h"

#include <string>

#include "platform/dos_services.h"

namespace tambriol::app {
namespace {

void AppendTwoDigits(std::string& text, int value) {
  text.push_back(static_cast<char>('0' + value / 10 % 10));
  text.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

runtime::Text MakeDateStamp() {
  const platform::DosDate date = platform::Dos().GetDate();
  const int since_1900 = date.year - 1900;
  // The full ten-byte date, of which the stamp keeps the last eight bytes.
  std::string system_date = since_1900 < 100 ? "19" : "20";
  AppendTwoDigits(system_date, since_1900 % 100);
  system_date += '-';
  AppendTwoDigits(system_date, date.month);
  system_date += '-';
  AppendTwoDigits(system_date, date.day);
  return runtime::Text(system_date).Last(8);
}

}  // namespace tambriol::app
