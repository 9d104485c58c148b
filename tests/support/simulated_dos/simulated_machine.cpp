/*
 * Keeps the state of a simulated DOS machine in plain fields and answers the program's service
 * calls from them. File requests go straight to the in-memory drive, whose results come back
 * unchanged. Keys come from a script, vectors from a table, and console status from two flags.
 * Ending the program records the outcome and then throws it, so control unwinds to whoever runs
 * the program.
 */
#include "tests/support/simulated_dos/simulated_machine.h"

#include <stdexcept>

namespace tambriol::platform {

void SimulatedMachine::SetConsole(bool input_is_console, bool output_is_console) {
  input_is_console_ = input_is_console;
  output_is_console_ = output_is_console;
}

// The table has 256 entries, so every 8-bit number is a valid index; a vector not yet set reads as
// null.
InterruptRoutine* SimulatedMachine::Vector(std::uint8_t number) const { return vectors_[number]; }

bool SimulatedMachine::GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  return drive_.GetCurrentDirectory(drive, directory);
}

DosResult SimulatedMachine::Open(const std::string& path, Access access) {
  return drive_.Open(path, access);
}

DosResult SimulatedMachine::Create(const std::string& path) { return drive_.Create(path); }

DosResult SimulatedMachine::Rename(const std::string& old_path, const std::string& new_path) {
  return drive_.Rename(old_path, new_path);
}

DosResult SimulatedMachine::Read(Handle handle, std::span<std::uint8_t> buffer) {
  return drive_.Read(handle, buffer);
}

DosResult SimulatedMachine::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  return drive_.Write(handle, bytes);
}

DosResult SimulatedMachine::Close(Handle handle) { return drive_.Close(handle); }

std::uint8_t SimulatedMachine::FlushKeyboardAndWaitKey() {
  // Type-ahead goes first, so an early key can never answer the prompt.
  type_ahead_.clear();
  if (keys_during_wait_.empty()) {
    // An empty script throws at once, since waiting here would hang the test.
    throw std::logic_error("the program waits for a key that never comes");
  }
  const auto key = static_cast<std::uint8_t>(keys_during_wait_.front());
  // One key is taken per wait: with "ab" scripted, this call returns 'a' and leaves 'b' for the
  // next.
  keys_during_wait_.erase(0, 1);
  ++keys_read_;
  return key;
}

void SimulatedMachine::SetVector(std::uint8_t number, InterruptRoutine* routine) {
  vectors_[number] = routine;
}

DeviceInfo SimulatedMachine::GetDeviceInfo(Handle handle) {
  // Only handles 0 and 1 can be the console, each by its own flag; any other handle gets the
  // default DeviceInfo.
  const bool console = (handle == 0 && input_is_console_) || (handle == 1 && output_is_console_);
  if (!console) return DeviceInfo{};
  return DeviceInfo{.character_device = true, .console_input = true, .console_output = true};
}

void SimulatedMachine::EndProgram(std::uint8_t exit_code) {
  // Stored before the throw, so Ended() still has the outcome after the exception is gone.
  ended_ = ProgramEnded{exit_code, false};
  throw *ended_;
}

void SimulatedMachine::EndProgramDos1() {
  ended_ = ProgramEnded{1, true};
  throw *ended_;
}

bool SimulatedMachine::AllocateChannelBlock() {
  // Allocation always succeeds; the count balances against FreeChannelBlock, and a positive
  // remainder means blocks still in use.
  ++channel_blocks_;
  return true;
}

}  // namespace tambriol::platform
