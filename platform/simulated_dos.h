#pragma once
// A simulated MS-DOS for tests: an in-memory drive C:, a settable date and version,
// a captured console, scripted keys, failures injected at any request, and a record
// of every request made. Its "end of program" throws ProgramEnded instead of ending
// the process, so a test sees how a run ended.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_services.h"

namespace tambriol::platform {

// Thrown by EndProgram and EndProgramDos1. Deliberately not a std::exception, so
// that only a test harness catches it.
struct ProgramEnded {
  std::uint8_t exit_code = 0;
  bool through_dos1_end = false;  // INT 20h rather than function 4Ch
};

enum class RequestKind : std::uint8_t {
  kGetVersion,
  kGetCurrentDrive,
  kGetCurrentDirectory,
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kClose,
  kGetExtendedError,
  kRename,
  kGetDate,
  kConsoleOutput,
  kWaitKey,
  kGetBreakChecking,
  kSetBreakChecking,
  kDiskReset,
  kGetVector,
  kSetVector,
  kGetDeviceInfo,
  kEndProgram,
  kEndProgramDos1,
  kPause,
  kGetCursorShown,
  kSetCursorShown,
  kGetLoadSegment,
  kHasDataSpace,
  kAllocateChannelBlock,
  kFreeChannelBlock,
  kGetTextSpaceSize,
};

// One request as the program made it, with its outcome.
struct Request {
  RequestKind kind{};
  std::string path;         // open, create, rename (old), current directory (drive)
  std::string second_path;  // rename (new)
  Handle handle = 0;        // read, write, close, device info
  std::size_t size = 0;     // bytes asked for by read or write
  // Open: the access (0 read, 1 write); vectors: the interrupt number; end: the exit
  // code; setting break checking or the cursor: 1 for on.
  unsigned value = 0;
  std::string bytes;   // bytes written (write, console output)
  DosResult result;    // file requests
  bool fault = false;  // an injected failure fired here
  // What a fired critical error or interrupt did: "critical 0A", "interrupt 00".
  std::string fired;

  // "open C:\TAMBRIOL.INI read -> 5", "read 5 512 -> 24", "write 5 0 -> 0",
  // "close 5 -> ok", "rename C:\CONSOLE C:\24-03-15.001 -> error 5", "date", ...
  // A critical error ends the line with "-> critical 0A"; an interrupt adds
  // " [interrupt 00]" before the result.
  [[nodiscard]] std::string Describe() const;
};

// A failure to inject.
struct Fault {
  enum class Kind : std::uint8_t {
    kDosError,    // the request fails with `code`; 59h then reports `extended`
    kShortWrite,  // a write stores only `count` bytes
    kCritical,    // MS-DOS calls the INT 24h routine with `critical`
    kInterrupt,   // the processor raises interrupt `interrupt` (00h or 04h)
    kNoMemory,    // no memory for a channel block
  };
  Kind kind = Kind::kDosError;
  std::uint16_t code = 0;
  std::uint16_t extended = 0;
  std::uint16_t count = 0;
  CriticalError critical;
  std::uint8_t interrupt = 0;

  // Extended error 0 stands for "the same as the code", as MS-DOS reports it.
  static Fault DosError(std::uint16_t code, std::uint16_t extended = 0);
  static Fault ShortWrite(std::uint16_t count);
  static Fault Critical(std::uint8_t code, bool disk = true, std::uint16_t device_attributes = 0);
  static Fault Interrupt(std::uint8_t number);
  static Fault NoMemory();

  // The requests at which this fault can fire: DOS errors and critical errors at the
  // file requests (open, create, read, write, close, rename, current directory;
  // critical errors also at disk reset), short writes at writes of at least one byte,
  // interrupts at the file and date requests, no memory at channel allocation.
  [[nodiscard]] bool AppliesTo(const Request& request) const;
  [[nodiscard]] std::string Describe() const;
};

class SimulatedDos final : public DosServices {
 public:
  SimulatedDos();

  // --- The machine, as a test sets it up ---------------------------------------
  void SetVersion(std::uint8_t major, std::uint8_t minor);
  void SetDate(DosDate date);
  // The current directory of drive C:, without leading or trailing "\" ("" is the root).
  // Its directories are made as needed.
  void SetCurrentDirectory(std::string_view directory);
  void AddDirectory(std::string_view directory);  // e.g. "LOGS\\OLD", from the root
  // Takes the directory's files and subdirectories with it.
  void RemoveDirectory(std::string_view directory);
  // 47h fails (as for a drive that cannot be read).
  void SetCurrentDirectoryUnavailable(bool unavailable);
  // Whether handles 0 and 1 are the console (44h); both are by default.
  void SetConsole(bool input_is_console, bool output_is_console);
  void SetLoadSegment(std::uint16_t segment);
  void SetTextSpaceSize(std::size_t bytes);
  void SetDataSpace(bool enough);
  void SetMaxOpenHandles(int count);  // handles beyond the five standard ones
  void SetBreakCheckingState(bool on);
  void SetCursorState(bool shown);

  // Files: a plain name is taken in the current directory, "C:\..." as it stands.
  // SetFile makes the file's directories as needed.
  void SetFile(std::string_view name, std::string_view bytes);
  void RemoveFile(std::string_view name);
  void SetReadOnly(std::string_view name, bool read_only);
  // Another program holds the file: opening it is denied with a sharing violation.
  void SetHeldByAnotherProgram(std::string_view name, bool held);
  [[nodiscard]] std::optional<std::string> File(std::string_view name) const;
  [[nodiscard]] bool Exists(std::string_view name) const;
  // The names of the files in the current directory, sorted.
  [[nodiscard]] std::vector<std::string> FileNames() const;

  // Keys typed before the prompt's wait begins (the wait discards them), and the
  // keys typed while it waits, one of which it reads.
  void TypeAhead(std::string_view keys);
  void KeysDuringWait(std::string_view keys);

  // --- Failure injection ---------------------------------------------------------
  // Fires `fault` at the nth request from now (1-based) at which it can fire.
  void InjectAt(int nth, Fault fault);
  // Fires `fault` at the nth request of `kind` from now; a fault that cannot fire at
  // that request is a mistake of the test (std::logic_error).
  void InjectAtKind(RequestKind kind, int nth, Fault fault);
  // Whether an injected fault has fired.
  [[nodiscard]] bool FaultFired() const;
  // The processor raises interrupt 00h or 04h now, outside any request.
  void FireInterrupt(std::uint8_t number);

  // --- What a test looks at afterwards ------------------------------------------
  [[nodiscard]] const std::vector<Request>& Requests() const { return requests_; }
  // Describe() of each request of the given kinds, in order.
  [[nodiscard]] std::vector<std::string> Describe(const std::set<RequestKind>& kinds) const;
  // Open, create, read, write, close and rename, described.
  [[nodiscard]] std::vector<std::string> FileRequests() const;
  [[nodiscard]] const std::string& Console() const { return console_; }
  [[nodiscard]] int KeysRead() const { return keys_read_; }
  [[nodiscard]] int OpenHandleCount() const { return static_cast<int>(handles_.size()); }
  [[nodiscard]] int ChannelBlocksInUse() const { return channel_blocks_; }
  [[nodiscard]] bool BreakCheckingState() const { return break_checking_; }
  [[nodiscard]] bool CursorState() const { return cursor_shown_; }
  [[nodiscard]] InterruptRoutine* Vector(std::uint8_t number) const;
  [[nodiscard]] std::optional<ProgramEnded> Ended() const { return ended_; }

  // --- DosServices ---------------------------------------------------------------
  DosVersion GetVersion() override;
  std::uint8_t GetCurrentDrive() override;
  bool GetCurrentDirectory(std::uint8_t drive, std::string& directory) override;
  DosResult Open(const std::string& path, Access access) override;
  DosResult Create(const std::string& path) override;
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer) override;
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
  void SetVector(std::uint8_t number, InterruptRoutine* routine) override;
  DeviceInfo GetDeviceInfo(Handle handle) override;
  [[noreturn]] void EndProgram(std::uint8_t exit_code) override;
  [[noreturn]] void EndProgramDos1() override;
  void Pause() override;
  bool GetCursorShown() override;
  void SetCursorShown(bool shown) override;
  std::uint16_t GetLoadSegment() override;
  bool HasDataSpace() override;
  bool AllocateChannelBlock() override;
  void FreeChannelBlock() override;
  std::size_t GetTextSpaceSize() override;

 private:
  struct OpenFile {
    std::string path;
    Access access = Access::kReadOnly;
    std::size_t position = 0;
    // The new contents of a file opened for writing, from its first write on;
    // they take the old contents' place only at a close after no failed write.
    std::optional<std::string> pending;
    bool failed = false;
  };
  struct Injection {
    std::optional<RequestKind> kind;
    int remaining = 0;
    Fault fault;
  };

  std::string FullPath(std::string_view name) const;
  static std::string DirectoryPath(std::string_view directory);
  std::string CurrentDirectoryPath() const;
  bool DirectoryExists(std::string_view full_path) const;
  // The directory that holds a full file path exists.
  bool ParentExists(std::string_view full_path) const;
  void MakeDirectories(std::string_view full_directory);
  std::optional<Handle> FreeHandle() const;
  // Records the request and counts it against the pending injections; the index
  // of the record (later requests may move it) and the fault to fire, if any.
  std::pair<std::size_t, std::optional<Fault>> Begin(Request request);
  // Sets the outcome of a recorded file request and returns it; a failure becomes
  // the extended error.
  DosResult Finish(std::size_t at, DosResult result, std::uint16_t extended = 0);
  // A DOS error, critical error or interrupt fired at request `at`. True when the
  // request is settled with `result`; false when it goes on as if nothing happened.
  bool Fire(const Fault& fault, std::size_t at, DosResult& result);
  void EnterCritical(const CriticalError& critical);
  void EnterInterrupt(std::uint8_t number);

  DosVersion version_{6, 20};
  DosDate date_{2024, 3, 15};
  std::string current_directory_;
  bool directory_unavailable_ = false;
  std::set<std::string> directories_;  // full paths without trailing "\", "C:" is the root
  std::map<std::string, std::string> files_;
  std::set<std::string> read_only_;
  std::set<std::string> held_;
  std::map<Handle, OpenFile> handles_;
  int max_open_handles_ = 15;
  std::uint16_t extended_error_ = 0;
  bool input_is_console_ = true;
  bool output_is_console_ = true;
  std::uint16_t load_segment_ = 0x1A2F;
  std::size_t text_space_size_ = kDefaultTextSpaceSize;
  bool data_space_ = true;
  int channel_blocks_ = 0;
  bool break_checking_ = true;
  bool cursor_shown_ = true;
  std::map<std::uint8_t, InterruptRoutine*> vectors_;
  std::string console_;
  std::string type_ahead_;
  std::string keys_during_wait_;
  int keys_read_ = 0;
  std::vector<Injection> injections_;
  bool fault_fired_ = false;
  std::vector<Request> requests_;
  std::optional<ProgramEnded> ended_;
};

}  // namespace tambriol::platform
