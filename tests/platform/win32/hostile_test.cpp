// The Win32 host in a directory that others may write to, for what Wine cannot make
// on its own file system: reparse points (junctions, mount points, links that the
// system shows as such), files owned by another user, a final path elsewhere. Those
// are made through the call table, on real files; the rest (held files, names in
// another case, hidden files, a second name) are real. The end-to-end rows as root
// beside another Unix user are in scripts/windows/hostile_dirs.sh.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// Security descriptors from text; after windows.h (win32/api.h), which it needs.
#include <sddl.h>

namespace tambriol::platform {
namespace {

using stand_in_test::Bytes;
using stand_in_test::ReadThroughDos;
using stand_in_test::Rewrite;
using win32_test::Exists;
using win32_test::ReadFileBytes;
using win32_test::WriteFileBytes;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const std::string kOldState = "DATE=24-03-15\r\nNUM=004\r\n";
const std::string kNewState = "DATE=24-03-15\r\nNUM=005\r\n";
constexpr std::uint64_t kRecord = 0x0123456789abcdefULL;

// The final path of the file behind `handle`, asked of the real system.
std::wstring RealFinalPath(HANDLE handle) {
  wchar_t path[1024] = {};
  const DWORD length =
      ::GetFinalPathNameByHandleW(handle, path, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  return length > 0 && length < 1024 ? std::wstring(path, length) : std::wstring();
}

bool NameHas(HANDLE handle, const std::wstring& part) {
  return RealFinalPath(handle).find(part) != std::wstring::npos;
}

class Win32HostileTest : public ::testing::Test {
 protected:
  NativeDos& Machine() {
    if (!dos_) dos_ = std::make_unique<NativeDos>();
    return *dos_;
  }
  // The new state file that a run cut after its rename of the log leaves, under the
  // name kRecord (files/cut_run.h works names out; the host only sees them).
  std::wstring RecordPath() {
    const std::string suffix = NewFileSuffix(kRecord);
    return scratch_ / (L"TAMBRIOL.INI" + std::wstring(suffix.begin(), suffix.end()));
  }

  win32_test::ScratchWorkingDirectory scratch_;
  std::unique_ptr<NativeDos> dos_;
};

// A state file that is a reparse point, or that the system finally finds elsewhere
// (through a junction or a link): never read or written. Opening it for writing is
// refused at the cut, before the log's rename; both refusals are access denied (75).
TEST_F(Win32HostileTest, StateFileThatIsAPointOrIsElsewhereIsRefused) {
  using Information = call_table_test::Override<&Win32Calls::GetFileInformationByHandle>;
  using Final = call_table_test::Override<&Win32Calls::GetFinalPathNameByHandleW>;
  struct Case {
    const char* shape;
    bool reparse_point;
  };
  for (const Case& c : {Case{"a reparse point", true}, Case{"found elsewhere", false}}) {
    SCOPED_TRACE(c.shape);
    dos_.reset();
    WriteFileBytes(scratch_ / L"TAMBRIOL.INI", kOldState);
    Machine().GetExtendedError();  // the directory's own final path is had before the faults
    std::unique_ptr<Information> point;
    std::unique_ptr<Final> elsewhere;
    if (c.reparse_point) {
      point = std::make_unique<Information>(
          win32_calls, [](HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
            const BOOL got = Information::Real(file, information);
            if (got && NameHas(file, L"TAMBRIOL.INI")) {
              information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            }
            return got;
          });
    } else {
      elsewhere = std::make_unique<Final>(
          win32_calls, [](HANDLE file, wchar_t* path, DWORD size, DWORD flags) {
            const DWORD length = Final::Real(file, path, size, flags);
            if (length == 0 || length >= size || !NameHas(file, L"TAMBRIOL.INI")) return length;
            const std::wstring other = L"\\\\?\\C:\\elsewhere\\TAMBRIOL.INI";
            if (other.size() >= size) return static_cast<DWORD>(other.size() + 1);
            other.copy(path, other.size());
            path[other.size()] = L'\0';
            return static_cast<DWORD>(other.size());
          });
    }
    const DosResult read = Machine().Open("C:\\TAMBRIOL.INI", Access::kReadOnly);
    EXPECT_EQ(read.error, dos_error::kAccessDenied);
    EXPECT_NE(Machine().GetExtendedError(), extended_error::kSharingViolation);
    const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(Machine().Write(opened.value, {}).error, dos_error::kAccessDenied);
    Machine().Close(opened.value);
    point.reset();
    elsewhere.reset();
    EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), kOldState);
  }
}

// Of the files of the pattern, only the runner's own go: a plain file of one name,
// owned by the runner, held by no one, bearing the old name in its own case and no
// attribute that the run's new file lacks. Each is deleted through its own handle.
TEST_F(Win32HostileTest, LeftoversThatAreNotTheRunnersStay) {
  using Information = call_table_test::Override<&Win32Calls::GetFileInformationByHandle>;
  using Security = call_table_test::Override<&Win32Calls::GetSecurityInfo>;
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", kOldState);
  const std::wstring own = L"TAMBRIOL.INI.tmp-0000000000000001";
  const std::wstring others = L"TAMBRIOL.INI.tmp-00000000000000a1";
  const std::wstring point = L"TAMBRIOL.INI.tmp-00000000000000b1";
  const std::wstring hidden = L"TAMBRIOL.INI.tmp-00000000000000c1";
  const std::wstring linked = L"TAMBRIOL.INI.tmp-00000000000000d1";
  const std::wstring held = L"TAMBRIOL.INI.tmp-00000000000000e1";
  const std::wstring lower = L"tambriol.ini.tmp-00000000000000f1";
  for (const std::wstring& name : {own, others, point, hidden, linked, held}) {
    WriteFileBytes(scratch_ / name, "left over");
  }
  ASSERT_TRUE(::SetFileAttributesW((scratch_ / hidden).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(
      ::CreateHardLinkW((scratch_ / L"SECOND NAME").c_str(), (scratch_ / linked).c_str(), nullptr));
  const UniqueHandle holder(win32_test::HoldFile(scratch_ / held, kShareAll, GENERIC_READ));
  ASSERT_TRUE(holder.valid());
  // Listed for the pattern whatever its case, but not the old name's own.
  WriteFileBytes(scratch_ / lower, "left over");
  const Information reparse(win32_calls, [](HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
    const BOOL got = Information::Real(file, information);
    if (got && NameHas(file, L"00000000000000b1")) {
      information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return got;
  });
  const Security owner(win32_calls, [](HANDLE object, SE_OBJECT_TYPE type,
                                       SECURITY_INFORMATION wanted, PSID* owner_sid, PSID* group,
                                       PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    if ((wanted & OWNER_SECURITY_INFORMATION) == 0 || !NameHas(object, L"00000000000000a1")) {
      return Security::Real(object, type, wanted, owner_sid, group, dacl, sacl, descriptor);
    }
    // Another user's, as Wine never shows one.
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"O:S-1-5-21-1-2-3-4242", SDDL_REVISION_1, descriptor, nullptr)) {
      return ::GetLastError();
    }
    BOOL defaulted = FALSE;
    ::GetSecurityDescriptorOwner(*descriptor, owner_sid, &defaulted);
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
  Rewrite(Machine(), "C:\\TAMBRIOL.INI", kNewState);
  EXPECT_EQ(ReadFileBytes(scratch_ / L"TAMBRIOL.INI"), kNewState);
  EXPECT_FALSE(Exists(scratch_ / own));
  for (const std::wstring& name : {others, point, hidden, linked, held, lower}) {
    EXPECT_TRUE(Exists(scratch_ / name)) << "removed: " << std::string(name.begin(), name.end());
  }
}

// A run cut after its rename of the log left its new state file. The next run reads it
// back past any holder of the state file, and its archive tells whether it stands;
// where the archive cannot be looked at, the record is kept (not taken, not removed).
// It goes once no live run holds it.
TEST_F(Win32HostileTest, ACutRunsRecordIsReadPastAHolderAndKeptWhereTheArchiveIsUnknown) {
  struct Case {
    const char* what;
    DWORD holder_access;
    DWORD holder_sharing;
    bool archive_unknown;
  };
  const Case cases[] = {
      {"an attributes-only holder", FILE_READ_ATTRIBUTES, 0, false},
      {"a reader sharing everything", GENERIC_READ, kShareAll, false},
      {"the archive cannot be looked at", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos_.reset();
    WriteFileBytes(scratch_ / L"TAMBRIOL.INI", kOldState);
    WriteFileBytes(scratch_ / L"24-03-15.005", "the log");
    const std::wstring record = RecordPath();
    WriteFileBytes(record, kNewState);
    UniqueHandle holder;
    if (c.holder_access != 0) {
      holder = UniqueHandle(
          win32_test::HoldFile(scratch_ / L"TAMBRIOL.INI", c.holder_sharing, c.holder_access));
      ASSERT_TRUE(holder.valid());
    }
    EXPECT_EQ(ReadThroughDos(Machine(), "C:\\TAMBRIOL.INI"), kOldState);
    std::string bytes;
    ASSERT_TRUE(Machine().ReadMadeReady("C:\\TAMBRIOL.INI", kRecord, bytes));
    EXPECT_EQ(bytes, kNewState);
    {
      std::unique_ptr<win32_test::CallFault<&Win32Calls::GetFileAttributesW>> looked;
      if (c.archive_unknown) {
        looked = std::make_unique<win32_test::CallFault<&Win32Calls::GetFileAttributesW>>(
            ERROR_ACCESS_DENIED, INVALID_FILE_ATTRIBUTES,
            call_table_test::Which{.nth = 1, .times = 0},
            [](const wchar_t* name) { return std::wstring(name).ends_with(L"24-03-15.005"); });
      }
      EXPECT_EQ(Machine().ArchiveLeft("C:\\24-03-15.005", "C:\\CONSOLE"),
                c.archive_unknown ? Archived::kOther : Archived::kStands);
    }
    holder.Reset();
    Machine().RemoveMadeReady("C:\\TAMBRIOL.INI", kRecord);
    EXPECT_FALSE(Exists(record));
    ASSERT_TRUE(::DeleteFileW((scratch_ / L"24-03-15.005").c_str()));
  }
}

// A run whose new state cannot take the old one's place after its rename of the log
// (nothing gets past a holder): its new file stays as the record, under the name it
// was given, for the next run to go on from.
TEST_F(Win32HostileTest, AStateThatCannotBePutInPlaceStaysAsTheRecord) {
  WriteFileBytes(scratch_ / L"TAMBRIOL.INI", kOldState);
  WriteFileBytes(scratch_ / L"CONSOLE", "the log");
  const std::wstring record = RecordPath();
  const std::uint64_t names[] = {kRecord};
  ASSERT_TRUE(Machine().PrepareWrite("C:\\TAMBRIOL.INI", Bytes(kNewState), names).ok());
  EXPECT_TRUE(Exists(record));  // held without sharing while the run lives
  ASSERT_TRUE(Machine().Rename("C:\\CONSOLE", "C:\\24-03-15.005").ok());
  const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(Machine().Write(opened.value, {}).ok());
  EXPECT_EQ(Machine().Write(opened.value, Bytes(kNewState)).value, kNewState.size());
  {
    const win32_test::CallFault<&Win32Calls::MoveFileExW> moved(ERROR_ACCESS_DENIED, FALSE);
    const win32_test::CallFault<&Win32Calls::SetFileInformationByHandle> renamed(
        ERROR_INVALID_PARAMETER, FALSE);
    const win32_test::CallFault<&Win32Calls::ReplaceFileW> replaced(ERROR_SHARING_VIOLATION, FALSE);
    EXPECT_EQ(Machine().Close(opened.value).error, dos_error::kAccessDenied);
  }
  dos_.reset();
  EXPECT_EQ(ReadFileBytes(record), kNewState);
  EXPECT_EQ(ReadThroughDos(Machine(), "C:\\TAMBRIOL.INI"), kOldState);
  std::string bytes;
  ASSERT_TRUE(Machine().ReadMadeReady("C:\\TAMBRIOL.INI", kRecord, bytes));
  EXPECT_EQ(bytes, kNewState);
}

}  // namespace
}  // namespace tambriol::platform
