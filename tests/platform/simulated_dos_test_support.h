#pragma once
// What the tests of the simulated MS-DOS share: bytes of a text, an interrupt routine
// that records how it was entered, and a machine with helpers to open and read.

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/simulated_dos.h"

namespace tambriol::platform {

inline std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline DosResult WriteText(SimulatedDos& dos, Handle handle, std::string_view text) {
  return dos.Write(handle, Bytes(text));
}

// Stands for a routine that takes the fault over and never returns.
struct RoutineTookOver {};

class RecordingRoutine final : public InterruptRoutine {
 public:
  explicit RecordingRoutine(bool returns) : returns_(returns) {}

  InterruptAnswer Enter(const CriticalError* critical) override {
    ++entered;
    got_critical = critical != nullptr;
    if (critical != nullptr) last = *critical;
    if (on_enter) on_enter();
    if (!returns_) throw RoutineTookOver{};
    return InterruptAnswer::kIgnore;
  }

  int entered = 0;
  bool got_critical = false;
  CriticalError last;
  std::function<void()> on_enter;

 private:
  bool returns_;
};

class SimulatedDosTest : public ::testing::Test {
 protected:
  // Opens a file and returns its handle, failing the test when it cannot.
  Handle OpenOk(const std::string& path, Access access) {
    const DosResult result = dos_.Open(path, access);
    EXPECT_TRUE(result.ok()) << "open " << path << " gave error " << result.error;
    return result.value;
  }

  std::string ReadAll(Handle handle, std::size_t chunk) {
    std::string bytes;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
      const DosResult result = dos_.Read(handle, buffer);
      EXPECT_TRUE(result.ok());
      if (!result.ok() || result.value == 0) return bytes;
      bytes.append(buffer.begin(), buffer.begin() + result.value);
    }
  }

  SimulatedDos dos_;
};

}  // namespace tambriol::platform
