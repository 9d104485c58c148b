/*
 * Answers the program's DOS calls through Win32, with the vectors, open files and flags kept in
 * one State. File requests go on to its file table, where written bytes gather in a new file that
 * takes the old one's place during Close.
 */
#pragma once
// The Win32 stand-in for MS-DOS used by the shipped program on Windows. The working
// directory in which the program starts is the root of drive C:.

#include <memory>
#include <string>

#include "platform/dos_services.h"

namespace tambriol::platform {

class Win32Dos final : public DosServices {
 public:
  // Silences the system's critical-error boxes for the whole process; the destructor puts the
  // saved mode back.
  Win32Dos();
  ~Win32Dos() override;
  Win32Dos(const Win32Dos&) = delete;
  Win32Dos& operator=(const Win32Dos&) = delete;

  DosVersion GetVersion() override;
  std::uint8_t GetCurrentDrive() override;
  // Drive C: is 0 or 3 here, though GetCurrentDrive gives 2; on false the string is untouched.
  bool GetCurrentDirectory(std::uint8_t drive, std::string& directory) override;
  DosResult Open(const std::string& path, Access access) override;
  DosResult Create(const std::string& path) override;
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer) override;
  // Takes at most FFFFh bytes a call; an empty span still starts the new file, so closing then
  // leaves an empty one.
  DosResult Write(Handle handle, std::span<const std::uint8_t> bytes) override;
  DosResult Close(Handle handle) override;
  std::uint16_t GetExtendedError() override;
  DosResult Rename(const std::string& old_path, const std::string& new_path) override;
  DosDate GetDate() override;
  void ConsoleOutput(std::uint8_t byte) override;
  std::uint8_t FlushKeyboardAndWaitKey() override;
  bool GetBreakChecking() override;
  void SetBreakChecking(bool on) override;
  void DiskReset() override;
  InterruptRoutine* GetVector(std::uint8_t number) override;
  // Changing the divide-error or overflow vector also updates the processor fault route.
  void SetVector(std::uint8_t number, InterruptRoutine* routine) override;
  DeviceInfo GetDeviceInfo(Handle handle) override;
  [[noreturn]] void EndProgram(std::uint8_t exit_code) override;
  [[noreturn]] void EndProgramDos1() override;
  void Pause() override;
  bool GetCursorShown() override;
  void SetCursorShown(bool shown) override;
  // Bits 16 to 31 of the image's address: 7FF612340000h gives 1234h.
  std::uint16_t GetLoadSegment() override;
  bool HasDataSpace() override;
  bool AllocateChannelBlock() override;
  void FreeChannelBlock() override;
  std::size_t GetTextSpaceSize() override;

 private:
  // The vectors are declared first because the file requests and fault route are constructed from
  // them.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tambriol::platform
