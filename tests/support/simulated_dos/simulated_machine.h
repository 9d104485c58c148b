#pragma once
// The simulated MS-DOS machine without fault injection or a record: a settable version
// and date, a captured console, scripted keys, the vector table, the settings the
// program saves, and drive C: in memory for the file requests. Its "end of program"
// throws ProgramEnded instead of ending the process, so a test sees how a run ended.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "tests/support/simulated_dos/in_memory_drive.h"

namespace tambriol::platform {

// Thrown by EndProgram and EndProgramDos1. Deliberately not a std::exception, so
// that only a test harness catches it.
struct ProgramEnded {
  std::uint8_t exit_code = 0;
  bool through_dos1_end = false;  // INT 20h rather than function 4Ch
};

class SimulatedMachine final : public DosServices {
 public:
  InMemoryDrive& Drive() { return drive_; }
  [[nodiscard]] const InMemoryDrive& Drive() const { return drive_; }

  // --- The machine, as a test sets it up ---------------------------------------
  void SetVersion(std::uint8_t major, std::uint8_t minor) { version_ = {major, minor}; }
  void SetDate(DosDate date) { date_ = date; }
  // Whether handles 0 and 1 are the console (44h); both are by default.
  void SetConsole(bool input_is_console, bool output_is_console);
  void SetLoadSegment(std::uint16_t segment) { load_segment_ = segment; }
  void SetTextSpaceSize(std::size_t bytes) { text_space_size_ = bytes; }
  void SetDataSpace(bool enough) { data_space_ = enough; }
  void SetBreakCheckingState(bool on) { break_checking_ = on; }
  void SetCursorState(bool shown) { cursor_shown_ = shown; }
  // Keys typed before the prompt's wait begins (the wait discards them), and the
  // keys typed while it waits, one of which it reads.
  void TypeAhead(std::string_view keys) { type_ahead_ += keys; }
  void KeysDuringWait(std::string_view keys) { keys_during_wait_ += keys; }

  // --- What a test looks at afterwards ------------------------------------------
  [[nodiscard]] const std::string& Console() const { return console_; }
  [[nodiscard]] int KeysRead() const { return keys_read_; }
  [[nodiscard]] int ChannelBlocksInUse() const { return channel_blocks_; }
  [[nodiscard]] bool BreakCheckingState() const { return break_checking_; }
  [[nodiscard]] bool CursorState() const { return cursor_shown_; }
  [[nodiscard]] InterruptRoutine* Vector(std::uint8_t number) const;
  [[nodiscard]] std::optional<ProgramEnded> Ended() const { return ended_; }

  // --- DosServices ---------------------------------------------------------------
  DosVersion GetVersion() override { return version_; }
  std::uint8_t GetCurrentDrive() override { return 2; }  // C:
  bool GetCurrentDirectory(std::uint8_t drive, std::string& directory) override;
  DosResult Open(const std::string& path, Access access) override;
  DosResult Create(const std::string& path) override;
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer) override;
  DosResult Write(Handle handle, std::span<const std::uint8_t> bytes) override;
  DosResult Close(Handle handle) override;
  std::uint16_t GetExtendedError() override { return drive_.ExtendedError(); }
  DosResult Rename(const std::string& old_path, const std::string& new_path) override;
  DosDate GetDate() override { return date_; }
  void ConsoleOutput(std::uint8_t byte) override {
    if (console_.empty()) console_.reserve(kConsoleRoom);
    console_.push_back(static_cast<char>(byte));
  }
  std::uint8_t FlushKeyboardAndWaitKey() override;
  bool GetBreakChecking() override { return break_checking_; }
  void SetBreakChecking(bool on) override { break_checking_ = on; }
  void DiskReset() override {}
  InterruptRoutine* GetVector(std::uint8_t number) override { return Vector(number); }
  void SetVector(std::uint8_t number, InterruptRoutine* routine) override;
  DeviceInfo GetDeviceInfo(Handle handle) override;
  [[noreturn]] void EndProgram(std::uint8_t exit_code) override;
  [[noreturn]] void EndProgramDos1() override;
  void Pause() override {}
  bool GetCursorShown() override { return cursor_shown_; }
  void SetCursorShown(bool shown) override { cursor_shown_ = shown; }
  std::uint16_t GetLoadSegment() override { return load_segment_; }
  bool HasDataSpace() override { return data_space_; }
  bool AllocateChannelBlock() override;
  // Allowed to go below zero, so that a block freed twice shows in ChannelBlocksInUse().
  void FreeChannelBlock() override { --channel_blocks_; }
  std::size_t GetTextSpaceSize() override { return text_space_size_; }

 private:
  static constexpr std::size_t kConsoleRoom = 256;  // a report and its key prompt

  InMemoryDrive drive_;
  DosVersion version_{6, 20};
  DosDate date_{2024, 3, 15};
  bool input_is_console_ = true;
  bool output_is_console_ = true;
  std::uint16_t load_segment_ = 0x1A2F;
  std::size_t text_space_size_ = kDefaultTextSpaceSize;
  bool data_space_ = true;
  int channel_blocks_ = 0;
  bool break_checking_ = true;
  bool cursor_shown_ = true;
  // The whole table, as the machine has it: no allocation for a vector set.
  std::array<InterruptRoutine*, 256> vectors_{};
  std::string console_;  // room for a report is made at the first byte
  std::string type_ahead_;
  std::string keys_during_wait_;
  int keys_read_ = 0;
  std::optional<ProgramEnded> ended_;
};

}  // namespace tambriol::platform
