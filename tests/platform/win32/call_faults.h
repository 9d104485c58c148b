#pragma once
// A call of the Win32 host's table taken over for the scope of a test: failing with
// a GetLastError value.

#include <utility>

#include "platform/win32/calls.h"
#include "tests/platform/call_table_test_support.h"

namespace tambriol::platform::win32_test {

using call_table_test::Which;

// The calls of `kEntry` that `which` names (among those `picks` chooses) fail with
// `error`, returning `failed` (FALSE, INVALID_HANDLE_VALUE, ...) as the call does.
template <auto kEntry, typename Entry = decltype(kEntry)>
class CallFault;

template <auto kEntry, typename Result, typename... Arguments>
class CallFault<kEntry, Result (*Win32Calls::*)(Arguments...)>
    : public call_table_test::Fault<kEntry> {
 public:
  using Picks = typename call_table_test::Fault<kEntry>::Picks;
  CallFault(DWORD error, Result failed, Which which = {}, Picks picks = nullptr)
      : call_table_test::Fault<kEntry>(
            win32_calls,
            [error, failed] {
              ::SetLastError(error);
              return failed;
            },
            which, std::move(picks)) {}
};

}  // namespace tambriol::platform::win32_test
