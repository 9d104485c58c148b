#pragma once
// Every MS-DOS service the program uses, with the results its callers rely on.
// The shipped program talks to the stand-in of the system it is built for (the
// shared one over the POSIX or the Windows host, host_dos.h); tests talk to a
// simulated MS-DOS.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tambriol::platform {

using Handle = std::uint16_t;

// Codes a failing INT 21h request returns (carry set, code in AX).
namespace dos_error {
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kTooManyOpenFiles = 4;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kInvalidHandle = 6;
inline constexpr std::uint16_t kNotSameDevice = 17;
}  // namespace dos_error

// Extended error codes of function 59h that the callers tell apart.
namespace extended_error {
inline constexpr std::uint16_t kSharingViolation = 0x20;
inline constexpr std::uint16_t kLockViolation = 0x21;
inline constexpr std::uint16_t kCannotMake = 0x52;  // no room for a directory entry
}  // namespace extended_error

// Critical-error codes that MS-DOS passes to the INT 24h handler.
namespace critical_code {
inline constexpr std::uint8_t kWriteProtected = 0x00;
inline constexpr std::uint8_t kBadUnit = 0x01;
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kBadMedium = 0x07;
inline constexpr std::uint8_t kOutOfPaper = 0x09;
inline constexpr std::uint8_t kWriteFault = 0x0A;
inline constexpr std::uint8_t kReadFault = 0x0B;
}  // namespace critical_code

// Bytes of memory for text values on a machine that does not say otherwise.
inline constexpr std::size_t kDefaultTextSpaceSize = 65536;

// Bit 15 of a device header's attribute word marks a character device.
inline constexpr std::uint16_t kCharacterDeviceAttribute = 0x8000;

// Outcome of a file request: error 0 means success, and then value holds the
// handle (open, create) or the byte count (read, write).
struct DosResult {
  std::uint16_t error = 0;
  std::uint16_t value = 0;

  [[nodiscard]] bool ok() const { return error == 0; }
  static DosResult Success(std::uint16_t value = 0) { return {0, value}; }
  static DosResult Failure(std::uint16_t code) { return {code, 0}; }
};

enum class Access : std::uint8_t { kReadOnly = 0, kWriteOnly = 1 };

struct DosVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  [[nodiscard]] unsigned word() const { return major * 256U + minor; }
};

struct DosDate {
  std::uint16_t year = 1980;  // 1980 to 2099
  std::uint8_t month = 1;
  std::uint8_t day = 1;
};

// Function 44h, subfunction 00h: what a handle is connected to.
struct DeviceInfo {
  bool character_device = false;
  bool console_input = false;
  bool console_output = false;
};

// What MS-DOS passes to the INT 24h handler.
struct CriticalError {
  std::uint8_t code = 0;                // low byte of DI
  bool disk = true;                     // bit 7 of AH clear
  std::uint16_t device_attributes = 0;  // attribute word of the failing device's header
};

// The answer an interrupt routine may give when it returns at all.
enum class InterruptAnswer : std::uint8_t { kIgnore };

// Interrupt numbers the program saves and takes over.
namespace vector {
inline constexpr std::uint8_t kDivideError = 0x00;
inline constexpr std::uint8_t kOverflow = 0x04;
inline constexpr std::uint8_t kCriticalError = 0x24;
}  // namespace vector

// A routine the program installs in the interrupt vector table. For INT 24h the
// routine gets the critical error; for the processor interrupts it gets nullptr.
// A routine that takes the fault over never returns (it ends the program).
class InterruptRoutine {
 public:
  virtual InterruptAnswer Enter(const CriticalError* critical) = 0;

 protected:
  ~InterruptRoutine() = default;
};

// What a rename of the log left under an archive name (DosServices::ArchiveLeft).
enum class Archived { kMissing, kStands, kOther };

class DosServices {
 public:
  virtual ~DosServices() = default;

  // 30h: the version; the stand-ins report at least 2.10.
  virtual DosVersion GetVersion() = 0;

  // 19h: the current drive, 0 for A:.
  virtual std::uint8_t GetCurrentDrive() = 0;
  // 47h: drive 0 is the default, 1 is A:. The directory comes without leading or
  // trailing "\", empty for the root. False when the drive's directory cannot be had.
  virtual bool GetCurrentDirectory(std::uint8_t drive, std::string& directory) = 0;

  // 3Dh: open an existing file, compatibility mode. A file opened for writing keeps
  // its old contents until it is closed after a successful write; a write that fails
  // (short, refused or critical) leaves the old contents for good.
  virtual DosResult Open(const std::string& path, Access access) = 0;
  // 3Ch: create (or empty) a file with attribute 0.
  virtual DosResult Create(const std::string& path) = 0;
  // 3Fh: read up to buffer.size() bytes; count 0 at the end of the file.
  virtual DosResult Read(Handle handle, std::span<std::uint8_t> buffer) = 0;
  // 40h: write; fewer bytes than asked means a full disk. Zero bytes cut the file
  // at the current position.
  virtual DosResult Write(Handle handle, std::span<const std::uint8_t> bytes) = 0;
  // 3Eh: close; for a file written to, the new contents take the old one's place.
  virtual DosResult Close(Handle handle) = 0;
  // 59h: the extended error of the last failed request (MS-DOS 3.0 and later).
  virtual std::uint16_t GetExtendedError() = 0;

  // 56h: rename; an existing file of the new name is never replaced (code 5).
  virtual DosResult Rename(const std::string& old_path, const std::string& new_path) = 0;

  // Beyond MS-DOS: makes ready, before a step that cannot be undone, the bytes that
  // the next opening of `path` for writing will write (after a cut, in writes that
  // together give exactly these bytes), so that after that step nothing needs room on
  // the disk. Fails as that writing would (a short count for a full disk); a file
  // that cannot be opened for writing now is left for that opening to report. What
  // was made ready goes at the next rename that fails, or at the end of the program.
  // MS-DOS writes over the old file, which needs nothing made ready.
  // `names`: the bits of the names the new file may take beside `path`, tried in order
  // (none: names of the host's choosing); where every one is taken, it fails before the
  // step. The new file's name is on the disk before it succeeds.
  virtual DosResult PrepareWrite(const std::string& path, std::span<const std::uint8_t> bytes,
                                 std::span<const std::uint64_t> names) {
    (void)path;
    (void)names;
    return DosResult::Success(static_cast<std::uint16_t>(bytes.size()));
  }

  // Beyond MS-DOS: what a run cut short left of its new files (files/cut_run.h).
  // The new file beside `path` under the name `name`, when the runner made it: a regular
  // file owned by the runner, or for a run as root by the owner of the file at `path`
  // (as root gives its new file the old one's owner), and not by the id that stands for
  // anyone. Its first bytes in `bytes`; false where there is no such file.
  virtual bool ReadMadeReady(const std::string& path, std::uint64_t name, std::string& bytes) {
    (void)path;
    (void)name;
    (void)bytes;
    return false;
  }
  // Removes that file, where it is still the runner's and no live run holds it.
  virtual void RemoveMadeReady(const std::string& path, std::uint64_t name) {
    (void)path;
    (void)name;
  }
  // What the file at `archive` is to a run that renamed `log` to it: missing; standing,
  // as such a rename leaves it (a regular file of the runner's or of `log`'s owner, its
  // rename whole); or anything else.
  virtual Archived ArchiveLeft(const std::string& archive, const std::string& log) {
    (void)archive;
    (void)log;
    return Archived::kMissing;
  }

  // 2Ah: the system date.
  virtual DosDate GetDate() = 0;

  // 06h: one byte to standard output, unchanged.
  virtual void ConsoleOutput(std::uint8_t byte) = 0;
  // 0Ch with 07h: discard typed-ahead keys, then wait for one key without echo.
  virtual std::uint8_t FlushKeyboardAndWaitKey() = 0;
  // 33h: extended Ctrl-Break checking.
  virtual bool GetBreakChecking() = 0;
  virtual void SetBreakChecking(bool on) = 0;
  // 0Dh: disk reset.
  virtual void DiskReset() = 0;
  // 35h and 25h: the interrupt vector table; nullptr stands for the system's own routine.
  virtual InterruptRoutine* GetVector(std::uint8_t number) = 0;
  virtual void SetVector(std::uint8_t number, InterruptRoutine* routine) = 0;
  // 44h subfunction 00h: device information of handle 0 or 1.
  virtual DeviceInfo GetDeviceInfo(Handle handle) = 0;
  // 4Ch: end the program with an exit code.
  [[noreturn]] virtual void EndProgram(std::uint8_t exit_code) = 0;
  // INT 20h: end the program the MS-DOS 1 way (exit status 1 here: it is a failed start).
  [[noreturn]] virtual void EndProgramDos1() = 0;

  // The machine beyond INT 21h.
  // The short busy wait before the key is read.
  virtual void Pause() = 0;
  // The console cursor, saved at start and shown again at the end.
  virtual bool GetCursorShown() = 0;
  virtual void SetCursorShown(bool shown) = 0;
  // The paragraph at which the program image was loaded: the segment of code addresses.
  virtual std::uint16_t GetLoadSegment() = 0;
  // Whether the space left for data reaches above the stack top at start.
  virtual bool HasDataSpace() = 0;
  // Memory for one more file channel block; false when none is left.
  virtual bool AllocateChannelBlock() = 0;
  virtual void FreeChannelBlock() = 0;
  // Bytes of memory for text values.
  virtual std::size_t GetTextSpaceSize() = 0;
};

// The services the running program uses: the stand-in of its system in the shipped
// program (native_dos.h), a simulated MS-DOS in tests.
DosServices& Dos();
void InstallDos(DosServices& services);

}  // namespace tambriol::platform
