#pragma once
// One entry of a host's table of system calls (posix_calls, win32_calls) taken over
// for the scope of a test, so that a real call fails where the system would not
// fail it on demand: the Nth call of those a test picks, with the error it chooses.
// One override of an entry at a time; the entry is given back at the end of the scope.

#include <functional>
#include <utility>

namespace tambriol::platform::call_table_test {

// `kEntry` is a member of a table (&PosixCalls::openat); `hook` takes every call
// while the override lives, and may pass it on to Real.
template <auto kEntry, typename Entry = decltype(kEntry)>
class Override;

template <auto kEntry, typename Table, typename Result, typename... Arguments>
class Override<kEntry, Result (*Table::*)(Arguments...)> {
 public:
  using Hook = std::function<Result(Arguments...)>;

  Override(Table& table, Hook hook) : table_(table) {
    real_ = table.*kEntry;
    hook_ = std::move(hook);
    table.*kEntry = &Trampoline;
  }
  ~Override() {
    table_.*kEntry = real_;
    hook_ = nullptr;
  }
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

  // The entry as it was before.
  static Result Real(Arguments... arguments) { return real_(arguments...); }

 private:
  static Result Trampoline(Arguments... arguments) { return hook_(arguments...); }

  static inline Result (*real_)(Arguments...) = nullptr;
  static inline Hook hook_;
  Table& table_;
};

// Which of the picked calls fail: the `nth` from now (1 the next one) and the
// `times - 1` after it; `times` 0 fails every one from the nth on.
struct Which {
  int nth = 1;
  int times = 1;
};

// Fails the calls of `kEntry` that `which` names among those `picks` chooses (all
// where it is empty), each by `fail` (which sets the error and returns the failure
// value); every other call is the real one.
template <auto kEntry, typename Entry = decltype(kEntry)>
class Fault;

template <auto kEntry, typename Table, typename Result, typename... Arguments>
class Fault<kEntry, Result (*Table::*)(Arguments...)> {
  using Taken = Override<kEntry>;

 public:
  using Picks = std::function<bool(Arguments...)>;

  Fault(Table& table, std::function<Result()> fail, Which which, Picks picks)
      : fail_(std::move(fail)),
        which_(which),
        picks_(std::move(picks)),
        override_(table, [this](Arguments... arguments) { return Call(arguments...); }) {}

  // How many calls were picked, and how many of them failed.
  [[nodiscard]] int picked() const { return picked_; }
  [[nodiscard]] int failed() const { return failed_; }

 private:
  Result Call(Arguments... arguments) {
    if (picks_ && !picks_(arguments...)) return Taken::Real(arguments...);
    ++picked_;
    const bool fails =
        picked_ >= which_.nth && (which_.times == 0 || picked_ < which_.nth + which_.times);
    if (!fails) return Taken::Real(arguments...);
    ++failed_;
    return fail_();
  }

  std::function<Result()> fail_;
  Which which_;
  Picks picks_;
  int picked_ = 0;
  int failed_ = 0;
  Taken override_;  // last: it takes calls only once the rest is ready
};

}  // namespace tambriol::platform::call_table_test
