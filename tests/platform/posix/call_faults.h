#pragma once
// A call of the POSIX host's tables (posix_calls, and the system's own) taken over
// for the scope of a test: failing with an errno, or handed to a hook.

#include <cerrno>
#include <utility>

#include "platform/posix/calls.h"
#include "tests/platform/call_table_test_support.h"

namespace tambriol::platform::posix_test {

template <typename Table>
Table& TableOf();
template <>
inline PosixCalls& TableOf<PosixCalls>() {
  return posix_calls;
}
#ifdef TAMBRIOL_POSIX_SYSTEM_LINUX
template <>
inline LinuxCalls& TableOf<LinuxCalls>() {
  return linux_own_calls;
}
#endif

using call_table_test::Which;

// The calls of `kEntry` that `which` names (among those `picks` chooses) fail with
// `error`.
template <auto kEntry, typename Entry = decltype(kEntry)>
class CallFault;

template <auto kEntry, typename Table, typename Result, typename... Arguments>
class CallFault<kEntry, Result (*Table::*)(Arguments...)> : public call_table_test::Fault<kEntry> {
 public:
  using Picks = typename call_table_test::Fault<kEntry>::Picks;
  explicit CallFault(int error, Which which = {}, Picks picks = nullptr)
      : call_table_test::Fault<kEntry>(
            TableOf<Table>(),
            [error] {
              errno = error;
              return static_cast<Result>(-1);
            },
            which, std::move(picks)) {}
};

// Every call of `kEntry` goes to `hook`, which may pass it on to Real.
template <auto kEntry, typename Entry = decltype(kEntry)>
class CallHook;

template <auto kEntry, typename Table, typename Result, typename... Arguments>
class CallHook<kEntry, Result (*Table::*)(Arguments...)>
    : public call_table_test::Override<kEntry> {
 public:
  explicit CallHook(typename call_table_test::Override<kEntry>::Hook hook)
      : call_table_test::Override<kEntry>(TableOf<Table>(), std::move(hook)) {}
};

}  // namespace tambriol::platform::posix_test
