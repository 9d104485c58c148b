// File requests of the Win32 stand-in on the real file system.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/dos_services.h"
#include "platform/native_dos.h"
#include "platform/replacement.h"
#include "platform/win32/api.h"
#include "platform/win32/calls.h"
#include "platform/win32/replacement_site.h"
#include "platform/win32/unique_handle.h"
#include "tests/platform/stand_in_test_support.h"
#include "tests/platform/win32/call_faults.h"
#include "tests/platform/win32/test_support.h"

// Security descriptors as text; after windows.h (win32/api.h), which it needs.
#include <sddl.h>

namespace tambriol::platform {
namespace {

using stand_in_test::Bytes;
using stand_in_test::ReadThroughDos;
using stand_in_test::Rewrite;
using win32_test::Exists;
using win32_test::ReadFileBytes;
using win32_test::WriteFileBytes;

int LeftoverCount(const std::wstring& directory) {
  int count = 0;
  for (const std::wstring& name : win32_test::Names(directory)) {
    if (name.find(L".tmp-") != std::wstring::npos) ++count;
  }
  return count;
}

using Win32FilesTest = stand_in_test::MachineInScratch<win32_test::ScratchWorkingDirectory>;

TEST_F(Win32FilesTest, RemovedWorkingDirectoryCannotBeHad) {
  ASSERT_TRUE(::CreateDirectoryW(L"GONE", nullptr));
  ASSERT_TRUE(::SetCurrentDirectoryW(L"GONE"));
  NativeDos dos;
  ASSERT_TRUE(::SetCurrentDirectoryW(scratch_.path().c_str()));
  ASSERT_TRUE(::RemoveDirectoryW(L"GONE"));
  std::string directory;
  EXPECT_FALSE(dos.GetCurrentDirectory(0, directory));
}

TEST_F(Win32FilesTest, OpenFailsWithTheCodeMsDosGives) {
  ASSERT_TRUE(::CreateDirectoryW(L"DIR", nullptr));
  const stand_in_test::OpenCase cases[] = {
      // A missing name or directory: HostDosTest, on every host.
      {"C:\\DIR", Access::kReadOnly, dos_error::kAccessDenied},
      {"C:\\DIR", Access::kWriteOnly, dos_error::kAccessDenied},
      {"D:\\X", Access::kReadOnly, dos_error::kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.access == Access::kReadOnly ? " reading" : " writing"));
    const DosResult opened = Machine().Open(c.path, c.access);
    EXPECT_EQ(opened.error, c.code);
    // Not a sharing or lock violation: the callers give 53, 76 or 75.
    EXPECT_NE(Machine().GetExtendedError(), extended_error::kSharingViolation);
    EXPECT_NE(Machine().GetExtendedError(), extended_error::kLockViolation);
  }
  EXPECT_EQ(Machine().Create("C:\\NODIR\\X").error, dos_error::kPathNotFound);
}

// The system lets an administrator (and Wine's root) write to a read-only file;
// MS-DOS refuses it to every program.
TEST_F(Win32FilesTest, ReadOnlyFileIsRefusedForWritingAndKeepsItsContents) {
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "old");
  ASSERT_TRUE(::SetFileAttributesW((scratch_ / L"TAMBRIOL.INI").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly).error, dos_error::kAccessDenied);
  EXPECT_EQ(Machine().GetExtendedError(), dos_error::kAccessDenied);
  EXPECT_EQ(Machine().Create("C:\\TAMBRIOL.INI").error, dos_error::kAccessDenied);
  EXPECT_EQ(ReadThroughDos(Machine(), "C:\\TAMBRIOL.INI"), "old");
  ASSERT_TRUE(::SetFileAttributesW((scratch_ / L"TAMBRIOL.INI").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), "old");
}

// Another program holds the file. A reader is refused where the holder may write
// (70), a writer where it does not share the writing and deleting that a replacing
// needs: at the cut, which the program makes before it renames the log. Past any other
// holder, attributes-only ones too, the new contents take the old one's place.
TEST_F(Win32FilesTest, FileHeldByAnotherProgramIsFoundBeforeTheNewContentsAreMade) {
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    const char* holder;
    DWORD access;
    DWORD sharing;
    bool read_refused;
    bool write_refused;
  };
  const Case cases[] = {
      {"writer sharing nothing", GENERIC_READ | GENERIC_WRITE, 0, true, true},
      {"writer sharing reading", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, true, true},
      {"writer sharing everything", GENERIC_READ | GENERIC_WRITE, kAll, true, false},
      {"reader sharing reading", GENERIC_READ, FILE_SHARE_READ, false, true},
      {"reader sharing all but deleting", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false,
       true},
      {"reader sharing everything", GENERIC_READ, kAll, false, false},
      {"attributes only, sharing nothing", FILE_READ_ATTRIBUTES, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "old");
    UniqueHandle held(win32_test::HoldFile(scratch_ / L"TAMBRIOL.INI", c.sharing, c.access));
    ASSERT_TRUE(held.valid());
    const DosResult read = Machine().Open("C:\\TAMBRIOL.INI", Access::kReadOnly);
    if (c.read_refused) {
      EXPECT_EQ(read.error, dos_error::kAccessDenied);
      EXPECT_EQ(Machine().GetExtendedError(), extended_error::kSharingViolation);
    } else {
      ASSERT_TRUE(read.ok());
      Machine().Close(read.value);
    }
    const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
    ASSERT_TRUE(opened.ok());
    const DosResult cut = Machine().Write(opened.value, {});
    if (c.write_refused) {
      EXPECT_EQ(cut.error, dos_error::kAccessDenied);
      EXPECT_EQ(Machine().GetExtendedError(), extended_error::kSharingViolation);
      Machine().Close(opened.value);
    } else {
      ASSERT_TRUE(cut.ok());
      EXPECT_EQ(Machine().Write(opened.value, Bytes("new")).value, 3);
      EXPECT_TRUE(Machine().Close(opened.value).ok());
    }
    held.Reset();
    EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), c.write_refused ? "old" : "new");
    EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
  }
}

// Readers share with readers, as in compatibility mode.
TEST_F(Win32FilesTest, ReadersShareTheFile) {
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "old");
  const UniqueHandle other_reader(::CreateFileW((scratch_ / L"TAMBRIOL.INI").c_str(), GENERIC_READ,
                                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(other_reader.valid());
  EXPECT_EQ(ReadThroughDos(Machine(), "C:\\TAMBRIOL.INI"), "old");
}

// The program's own pattern: create the missing file, close it, open it for
// writing, cut, write, close; then read it back.
TEST_F(Win32FilesTest, CreateWriteCloseAndReadBack) {
  const DosResult created = Machine().Create("C:\\TAMBRIOL.INI");
  ASSERT_TRUE(created.ok());
  EXPECT_GE(created.value, 5);  // 0 to 4 are the standard devices
  EXPECT_TRUE(Machine().Close(created.value).ok());
  EXPECT_TRUE(Exists(scratch_ / L"TAMBRIOL.INI"));
  EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), "");

  const std::string contents = "DATE=24-03-15\r\nNUM=  1\r\n";
  Rewrite(Machine(), "C:\\TAMBRIOL.INI", contents);
  EXPECT_EQ(ReadThroughDos(Machine(), "C:\\TAMBRIOL.INI"), contents);
  EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), contents);
}

TEST_F(Win32FilesTest, CreateEmptiesAnExistingFile) {
  WriteFileBytes(scratch_ / L"F", "old contents");
  const DosResult created = Machine().Create("C:\\F");
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(Machine().Close(created.value).ok());
  EXPECT_EQ(ReadFileBytes(scratch_ / L"F"), "");
}

TEST_F(Win32FilesTest, MachineGoneWithAHandleOpenLeavesTheOldFile) {
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "old");
  const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(Machine().Write(opened.value, Bytes("half")).value, 4);
  dos_.reset();
  EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), "old");
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
}

// Where no way of replacing gets past a holder that came after the open (a rename, a
// rename with POSIX semantics, ReplaceFileW), the old contents stay and the close
// says why. A new file opened so, not made ready ahead of a rename, goes; a run's,
// made ready and opened after its rename of the log, stays as the record of the state
// the run reached (Win32HostileTest).
TEST_F(Win32FilesTest, FileHeldAtTheCloseKeepsItsOldContents) {
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "old");
  const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(Machine().Write(opened.value, {}).value, 0);
  EXPECT_EQ(Machine().Write(opened.value, Bytes("new")).value, 3);
  const win32_test::CallFault<&Win32Calls::MoveFileExW> moved(ERROR_ACCESS_DENIED, FALSE);
  const win32_test::CallFault<&Win32Calls::SetFileInformationByHandle> renamed(
      ERROR_INVALID_PARAMETER, FALSE);
  const win32_test::CallFault<&Win32Calls::ReplaceFileW> replaced(ERROR_SHARING_VIOLATION, FALSE);
  const DosResult closed = Machine().Close(opened.value);
  EXPECT_EQ(closed.error, dos_error::kAccessDenied);
  EXPECT_EQ(moved.picked(), 1);
  EXPECT_EQ(replaced.picked(), 1);
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
  EXPECT_EQ(Machine().Close(opened.value).error, dos_error::kInvalidHandle);
  EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), "old");
}

// No room for the new file when the cut makes it (the disk full, or full as seen
// through a handle), this once or for good: the first bytes come back short (61 to
// the caller) without a second try, and the old file stays whole.
TEST_F(Win32FilesTest, NoRoomForTheNewFileIsAShortFirstWrite) {
  for (const DWORD error : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}) {
    for (const int times : {1, 0}) {  // this once, or for good
      SCOPED_TRACE(testing::Message() << "error " << error << (times == 0 ? " for good" : " once"));
      WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "old");
      const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
      ASSERT_TRUE(opened.ok());
      const win32_test::CallFault<&Win32Calls::CreateFileW> full(
          error, INVALID_HANDLE_VALUE, {.nth = 1, .times = times},
          [](const wchar_t*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD, HANDLE) {
            return disposition == CREATE_NEW;
          });
      stand_in_test::RewriteOnAFullDisk(Machine(), opened.value);
      EXPECT_EQ(full.picked(), 1);
      EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), "old");
      EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
    }
  }
}

TEST_F(Win32FilesTest, ReplacementKeepsTheHiddenAttribute) {
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "old");
  if (!::SetFileAttributesW((scratch_ / L"TAMBRIOL.INI").c_str(), FILE_ATTRIBUTE_HIDDEN) ||
      (::GetFileAttributesW((scratch_ / L"TAMBRIOL.INI").c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0) {
    GTEST_SKIP() << "this file system keeps no hidden attribute";
  }
  Rewrite(Machine(), "C:\\TAMBRIOL.INI", "new");
  EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), "new");
  EXPECT_NE(::GetFileAttributesW((scratch_ / L"TAMBRIOL.INI").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
}

// The DACL of a file as text (SDDL), "" where it cannot be read.
std::wstring DaclText(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  wchar_t* text = nullptr;
  std::wstring dacl;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    dacl = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return dacl;
}

// The old file's own DACL goes with the new file, as ReplaceFileW keeps it, where it
// differs from what the new file was given: a file that has only what the directory
// passes on needs no call. (Wine's own mapping of a DACL onto a mode is left out of
// this: the Windows stage checks the modes.)
TEST_F(Win32FilesTest, ReplacementKeepsTheDacl) {
  const call_table_test::Override<&Win32Calls::UnderWine> windows(win32_calls,
                                                                  [] { return false; });
  {
    WriteFileBytes(scratch_ / L"PLAIN", "old");
    const win32_test::CallFault<&Win32Calls::SetSecurityInfo> unset(ERROR_ACCESS_DENIED,
                                                                    ERROR_ACCESS_DENIED);
    Rewrite(Machine(), "C:\\PLAIN", "new");
    EXPECT_EQ(unset.picked(), 0);
    EXPECT_EQ(ReadFileBytes(scratch_ / L"PLAIN"), "new");
  }
  const std::wstring path = scratch_ / L"TAMBRIOL.INI";
  WriteFileBytes(path, "old");
  WriteFileBytes(scratch_ / L"FRESH", "");  // what a new file gets there
  // Full access for everyone, beside what the directory passes on.
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &wanted, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
  const DWORD set =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
  ::LocalFree(wanted);
  const std::wstring before = DaclText(path);
  if (set != ERROR_SUCCESS || before.empty() || before == DaclText(scratch_ / L"FRESH")) {
    GTEST_SKIP() << "this file system keeps no DACL of a file's own";
  }
  Rewrite(Machine(), "C:\\TAMBRIOL.INI", "new");
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(DaclText(path), before);
}

// Under Wine a file's DACL read back is Wine's picture of its mode (the owner's bits
// and others'), and the new state file's comes back as the old one's was: a file made
// with 0666 less the umask would show others reading where they could not (0600), and
// not writing where they could (0666). Where a step of that fails, the old file stays
// and the new one goes.
TEST_F(Win32FilesTest, UnderWineTheModeIsKept) {
  if (!win32_calls.UnderWine()) GTEST_SKIP() << "Wine's own mapping of a DACL onto a mode";
  const std::wstring path = scratch_ / L"TAMBRIOL.INI";
  // What everyone may do (the owner reads and writes once the read-only attribute goes).
  for (const wchar_t* everyone :
       {L"D:(D;;FA;;;WD)", L"D:(A;;FR;;;WD)(D;;FA;;;WD)", L"D:(A;;FRFW;;;WD)(D;;FA;;;WD)"}) {
    SCOPED_TRACE(everyone);
    WriteFileBytes(path, "old");
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(everyone, SDDL_REVISION_1,
                                                                       &wanted, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
    EXPECT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(wanted);
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    const std::wstring before = DaclText(path);
    Rewrite(Machine(), "C:\\TAMBRIOL.INI", "new");
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(DaclText(path), before);
  }
  const win32_test::CallFault<&Win32Calls::SetFileInformationByHandle> refused(
      ERROR_ACCESS_DENIED, FALSE, {.nth = 1, .times = 1});
  const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(Machine().Write(opened.value, {}).ok());
  Machine().Close(opened.value);
  EXPECT_EQ(refused.picked(), 1);
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
}

// A state file that is a symbolic link is neither read nor replaced: the link and its
// target stay as they were (Wine shows no link as one: Win32HostileTest and the
// hostile-directory rows stand in for it there).
TEST_F(Win32FilesTest, SymbolicLinkAsTheStateFileIsRefused) {
  ASSERT_TRUE(::CreateDirectoryW(L"REAL", nullptr));
  WriteFileBytes(scratch_ / L"REAL\\STATE.INI", "old");
  const std::wstring link = scratch_ / L"TAMBRIOL.INI";
  if (!::CreateSymbolicLinkW(link.c_str(), L"REAL\\STATE.INI", 0) || ReadFileBytes(link) != "old") {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_EQ(Machine().Open("C:\\TAMBRIOL.INI", Access::kReadOnly).error, dos_error::kAccessDenied);
  const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(Machine().Write(opened.value, {}).error, dos_error::kAccessDenied);
  Machine().Close(opened.value);
  EXPECT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0U);
  EXPECT_EQ(ReadFileBytes(scratch_ / L"REAL\\STATE.INI"), "old");
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
}

// Names that Win32 would take for devices are plain files below C:\, as in a
// directory of MS-DOS they would not be.
TEST_F(Win32FilesTest, DeviceNamesAreOrdinaryFilesThere) {
  for (const char* name : {"NUL", "CON", "AUX", "COM1"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("C:\\") + name;
    const DosResult created = Machine().Create(path);
    ASSERT_TRUE(created.ok()) << created.error;
    EXPECT_TRUE(Machine().Close(created.value).ok());
    Rewrite(Machine(), path, name);
    EXPECT_EQ(ReadThroughDos(Machine(), path), name);
  }
  EXPECT_EQ(win32_test::Names(scratch_.path()).size(), 4U);
}

// At a drive's root the files are judged against the root's own final path, whose
// name ends with its separator.
TEST(Win32DriveRoot, FileRequestsWorkThere) {
  wchar_t saved[MAX_PATH + 1] = {};
  ::GetCurrentDirectoryW(MAX_PATH + 1, saved);
  ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\"));
  const std::string name = "T" + std::to_string(::GetCurrentProcessId() % 10'000'000) + ".INI";
  const std::wstring path = L"C:\\" + std::wstring(name.begin(), name.end());
  WriteFileBytes(path, "old");
  {
    NativeDos dos;
    Rewrite(dos, "C:\\" + name, "new");
    EXPECT_EQ(ReadThroughDos(dos, "C:\\" + name), "new");
  }
  ::DeleteFileW(path.c_str());
  ::SetCurrentDirectoryW(saved);
}

// The codes a refused rename gives: HostDosTest, on every host.

// A working directory so deep that every name in it is past the old 260-character
// limit of Win32 paths.
// Leftovers of crashed runs (the old pattern of a process id and a count, and the
// random one) go once the run holds the directory; other names stay.
TEST_F(Win32FilesTest, LeftoversGoWhileTheRunHoldsTheDirectory) {
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "old");
  for (const wchar_t* name :
       {L"TAMBRIOL.INI.tmp-1-0", L"TAMBRIOL.INI.tmp-1-99", L"TAMBRIOL.INI.tmp-0123456789abcdef"}) {
    WriteFileBytes(scratch_ / name, "left over");
  }
  WriteFileBytes(scratch_ / L"OTHER.tmp-1-0", "not ours");
  Rewrite(Machine(), "C:\\TAMBRIOL.INI", "new");
  EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), "new");
  EXPECT_EQ(LeftoverCount(scratch_.path()), 1);
  EXPECT_TRUE(Exists(scratch_ / L"OTHER.tmp-1-0"));
}

// Runs of one directory take turns: a second run's first file request waits while
// the first run works, and goes on once it lets go before its key prompt. (Threads
// stand for the processes: under Wine only runs of one user can meet.)
TEST_F(Win32FilesTest, ASecondRunWaitsForTheFirstToLetGo) {
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "DATE=\r\n");
  std::atomic<bool> first_holds{false};
  std::atomic<ULONGLONG> let_go_at{0};
  std::thread first([&] {
    NativeDos dos;
    const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kReadOnly);
    first_holds = true;
    ::Sleep(1500);
    let_go_at = ::GetTickCount64();
    dos.Close(opened.value);
    dos.Pause();  // the directory is let go before the prompt
  });
  while (!first_holds) ::Sleep(10);
  const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kReadOnly);
  const ULONGLONG opened_at = ::GetTickCount64();
  first.join();
  EXPECT_TRUE(opened.ok());
  // By order, not by how long: however late this thread saw the first one hold.
  ASSERT_GE(opened_at, let_go_at.load()) << "the second run did not wait";
  EXPECT_LT(opened_at - let_go_at, 8000U)
      << "the second run waited for the timeout, not for the first";
  Machine().Close(opened.value);
}

TEST(Win32DeepWorkingDirectory, FileRequestsWorkThere) {
  const win32_test::ScratchWorkingDirectory scratch(250);
  ASSERT_GT((scratch / L"CONSOLE").size(), 260U);
  WriteFileBytes(scratch / L"CONSOLE", "log");
  NativeDos dos;
  std::string directory;
  EXPECT_TRUE(dos.GetCurrentDirectory(0, directory));
  EXPECT_TRUE(dos.Rename("C:\\CONSOLE", "C:\\24-03-15.001").ok());
  EXPECT_EQ(ReadFileBytes(scratch / L"24-03-15.001"), "log");
  EXPECT_EQ(dos.Rename("C:\\CONSOLE", "C:\\24-03-15.002").error, dos_error::kFileNotFound);

  const DosResult opened = dos.Open("C:\\24-03-15.001", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(dos.Write(opened.value, Bytes("new")).value, 3);
  EXPECT_TRUE(dos.Close(opened.value).ok());
  EXPECT_EQ(ReadFileBytes(scratch / L"24-03-15.001"), "new");
}

// What a run killed after its rename of CONSOLE leaves: its new state file, under a
// name the run chose. The next run, having read the state file, reads it back and asks
// whether the archive it records exists; it goes once no live run holds it.
TEST_F(Win32FilesTest, ANewStateFileLeftByACutRunIsReadBackAndRemoved) {
  const std::string new_state = "DATE=24-03-15\r\nNUM=005\r\n";
  constexpr std::uint64_t kName = 0x0123456789abcdefULL;
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", "DATE=24-03-15\r\nNUM=004\r\n");
  const std::string suffix = NewFileSuffix(kName);
  const std::wstring made =
      scratch_ / (L"TAMBRIOL.INI" + std::wstring(suffix.begin(), suffix.end()));
  WriteFileBytes(made, new_state);
  EXPECT_EQ(Machine().ArchiveLeft("C:\\24-03-15.005", "C:\\CONSOLE"), Archived::kMissing);
  WriteFileBytes(scratch_ / L"24-03-15.005", "the log");
  EXPECT_EQ(Machine().ArchiveLeft("C:\\24-03-15.005", "C:\\CONSOLE"), Archived::kStands);
  std::string bytes;
  EXPECT_FALSE(Machine().ReadMadeReady("C:\\TAMBRIOL.INI", kName, bytes));  // not read yet
  EXPECT_EQ(ReadThroughDos(Machine(), "C:\\TAMBRIOL.INI"), "DATE=24-03-15\r\nNUM=004\r\n");
  ASSERT_TRUE(Machine().ReadMadeReady("C:\\TAMBRIOL.INI", kName, bytes));
  EXPECT_EQ(bytes, new_state);
  {
    // Held by a live run, without sharing: left alone.
    const UniqueHandle held(
        ::CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    Machine().RemoveMadeReady("C:\\TAMBRIOL.INI", kName);
    EXPECT_TRUE(win32_test::Exists(made));
  }
  Machine().RemoveMadeReady("C:\\TAMBRIOL.INI", kName);
  EXPECT_FALSE(win32_test::Exists(made));
}

}  // namespace
}  // namespace tambriol::platform
