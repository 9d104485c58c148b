#pragma once
// The simulated MS-DOS that tests run the program on: the machine with drive C: in
// memory (simulated_dos/simulated_machine.h, in_memory_drive.h), wrapped in fault
// injection (fault_injection.h), wrapped in the record of requests (request_record.h).
// The program's requests go through all three; a test sets the machine up, injects
// faults and looks at the record through this one object.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_services.h"
#include "tests/support/simulated_dos/fault.h"
#include "tests/support/simulated_dos/fault_injection.h"
#include "tests/support/simulated_dos/in_memory_drive.h"
#include "tests/support/simulated_dos/request.h"
#include "tests/support/simulated_dos/request_record.h"
#include "tests/support/simulated_dos/simulated_machine.h"

namespace tambriol::platform {

namespace simulated {
// The layers under the record, made before it so that it can wrap them.
struct Layers {
  SimulatedMachine machine;
  FaultInjectingDos injection{machine, &machine.Drive()};
};
}  // namespace simulated

class SimulatedDos final : private simulated::Layers, public RecordingDos {
 public:
  SimulatedDos();
  // The layers refer to each other: a copy would refer to the original's.
  SimulatedDos(const SimulatedDos&) = delete;
  SimulatedDos& operator=(const SimulatedDos&) = delete;
  ~SimulatedDos() override = default;

  // --- The machine, as a test sets it up ---------------------------------------
  void SetVersion(std::uint8_t major, std::uint8_t minor) { machine.SetVersion(major, minor); }
  void SetDate(DosDate date) { machine.SetDate(date); }
  // The current directory of drive C:, without leading or trailing "\" ("" is the root).
  // Its directories are made as needed.
  void SetCurrentDirectory(std::string_view directory) { Drive().SetCurrentDirectory(directory); }
  void AddDirectory(std::string_view directory) { Drive().AddDirectory(directory); }
  // Takes the directory's files and subdirectories with it.
  void RemoveDirectory(std::string_view directory) { Drive().RemoveDirectory(directory); }
  // 47h fails (as for a drive that cannot be read).
  void SetCurrentDirectoryUnavailable(bool unavailable) {
    Drive().SetCurrentDirectoryUnavailable(unavailable);
  }
  // Whether handles 0 and 1 are the console (44h); both are by default.
  void SetConsole(bool input_is_console, bool output_is_console) {
    machine.SetConsole(input_is_console, output_is_console);
  }
  void SetLoadSegment(std::uint16_t segment) { machine.SetLoadSegment(segment); }
  void SetTextSpaceSize(std::size_t bytes) { machine.SetTextSpaceSize(bytes); }
  void SetDataSpace(bool enough) { machine.SetDataSpace(enough); }
  void SetMaxOpenHandles(int count) {
    Drive().SetMaxOpenHandles(count);
  }  // beyond the standard five
  void SetBreakCheckingState(bool on) { machine.SetBreakCheckingState(on); }
  void SetCursorState(bool shown) { machine.SetCursorState(shown); }

  // Files: a plain name is taken in the current directory, "C:\..." as it stands.
  // SetFile makes the file's directories as needed.
  void SetFile(std::string_view name, std::string_view bytes) { Drive().SetFile(name, bytes); }
  void RemoveFile(std::string_view name) { Drive().RemoveFile(name); }
  void SetReadOnly(std::string_view name, bool read_only) { Drive().SetReadOnly(name, read_only); }
  // Another program holds the file: opening it is denied with a sharing violation.
  void SetHeldByAnotherProgram(std::string_view name, bool held) {
    Drive().SetHeldByAnotherProgram(name, held);
  }
  [[nodiscard]] std::optional<std::string> File(std::string_view name) const {
    return Drive().File(name);
  }
  [[nodiscard]] bool Exists(std::string_view name) const { return Drive().Exists(name); }
  // The names of the files in the current directory, sorted.
  [[nodiscard]] std::vector<std::string> FileNames() const { return Drive().FileNames(); }
  // The same with each file's bytes.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> FilesWithBytes() const {
    return Drive().FilesWithBytes();
  }

  // Keys typed before the prompt's wait begins (the wait discards them), and the
  // keys typed while it waits, one of which it reads.
  void TypeAhead(std::string_view keys) { machine.TypeAhead(keys); }
  void KeysDuringWait(std::string_view keys) { machine.KeysDuringWait(keys); }

  // --- Failure injection ---------------------------------------------------------
  // Fires `fault` at the nth request from now (1-based) at which it can fire.
  void InjectAt(int nth, Fault fault) { injection.InjectAt(nth, fault); }
  // Fires `fault` at the nth request of `kind` from now; a fault that cannot fire at
  // that request is a mistake of the test (std::logic_error).
  void InjectAtKind(RequestKind kind, int nth, Fault fault) {
    injection.InjectAtKind(kind, nth, fault);
  }
  [[nodiscard]] bool FaultFired() const { return injection.FaultFired(); }
  // The processor raises interrupt 00h or 04h now, outside any request.
  void FireInterrupt(std::uint8_t number) { injection.FireInterrupt(number); }

  // --- What a test looks at afterwards (the record: Requests(), Describe(), ...) ---
  [[nodiscard]] const std::string& Console() const { return machine.Console(); }
  [[nodiscard]] int KeysRead() const { return machine.KeysRead(); }
  [[nodiscard]] int OpenHandleCount() const { return Drive().OpenHandleCount(); }
  [[nodiscard]] int ChannelBlocksInUse() const { return machine.ChannelBlocksInUse(); }
  [[nodiscard]] bool BreakCheckingState() const { return machine.BreakCheckingState(); }
  [[nodiscard]] bool CursorState() const { return machine.CursorState(); }
  [[nodiscard]] InterruptRoutine* Vector(std::uint8_t number) const {
    return machine.Vector(number);
  }
  [[nodiscard]] std::optional<ProgramEnded> Ended() const { return machine.Ended(); }

 private:
  InMemoryDrive& Drive() { return machine.Drive(); }
  [[nodiscard]] const InMemoryDrive& Drive() const { return machine.Drive(); }
};

}  // namespace tambriol::platform
