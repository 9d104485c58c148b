/*
 * Puts a failure report together from catalogue texts, the module name and a code address, writing
 * each piece as soon as it is looked up. RaiseError calls it before the termination sequence, so
 * the report stands on the screen ahead of any key prompt.
 */
#include "runtime/failure_report.h"

#include <string_view>

#include "platform/dos_services.h"
#include "runtime/call_site.h"
#include "runtime/console_text.h"
#include "runtime/message_catalogue.h"

namespace tambriol::runtime {
namespace {

constexpr std::string_view kModuleName = "TAMBRIOL";

void WriteHex4(std::string& out, std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  // Highest digit first, leading zeros kept: 0x020A is shifted by 12, 8, 4 and 0 and gives "020A".
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string FormatCodeAddress(std::uint16_t segment, std::uint16_t offset) {
  std::string address;
  WriteHex4(address, segment);
  address += ':';
  WriteHex4(address, offset);
  return address;
}

void WriteFailureReport(FailureCode code) {
  const std::string_view line_end = CatalogueText(label::kLineEnd);
  WriteConsole(line_end);
  WriteConsole(FailureText(code));
  WriteConsole(line_end);
  if (!IsStartUpFailure(code)) {
    WriteConsole(CatalogueText(label::kModule));
    WriteConsole(kModuleName);
    WriteConsole(CatalogueText(label::kAtAddress));
    WriteConsole(FormatCodeAddress(platform::Dos().GetLoadSegment(), CurrentReturnOffset()));
    WriteConsole(line_end);
  }
}

}  // namespace tambriol::runtime
