#include "platform/win32/replacement_site.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/replacement.h"
#include "platform/win32/calls.h"
#include "platform/win32/judged_files.h"

namespace tambriol::platform {
namespace {

constexpr std::size_t kMaxComponent = 255;  // characters in one name on NTFS and FAT
// The attributes a replacement keeps; the others describe the old file itself.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kMaxWriteChunk = 1U << 20;
// The attributes by which a leftover is told from what this run would make.
constexpr DWORD kTellingAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
// One listing of bounded size, as on POSIX: a crowded directory costs no more.
constexpr int kMostListed = 64;

std::size_t NameStart(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? 0 : slash + 1;
}

// Suffixes are ASCII: widened and narrowed byte by byte.
std::wstring Widened(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

DWORD MadeAttributes(DWORD kept) { return kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept; }

// What the DACL lets everyone do, each right decided by the first entry for everyone
// that names it.
ACCESS_MASK EveryoneMay(PACL dacl, const PSID everyone) {
  ACCESS_MASK allowed = 0;
  ACCESS_MASK decided = 0;
  GENERIC_MAPPING file_rights = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                 FILE_ALL_ACCESS};
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!::GetAce(dacl, index, &entry)) break;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    const bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if ((!allows && header->AceType != ACCESS_DENIED_ACE_TYPE) ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    // An allowing and a denying entry share their layout.
    auto* allowing = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (!::EqualSid(&allowing->SidStart, everyone)) continue;
    ACCESS_MASK rights = allowing->Mask;
    ::MapGenericMask(&rights, &file_rights);
    if (allows) allowed |= rights & ~decided;
    decided |= rights;
  }
  return allowed;
}

// Under Wine a DACL set on a file becomes its mode: an entry for everyone gives its
// rights to the owner, the group and others alike (so every right is decided here:
// one no entry decides comes from the directory's mode), and clearing the read-only
// attribute then gives the owner reading and writing alone (the group writing too
// where it may read and the umask lets it). Wine shows the group's bits to no one,
// so the group gets what others had: a 0600 and a 0644 file stay so.
HostError TakeOverWineMode(HANDLE file, PACL old_dacl, DWORD made_attributes) {
  SID everyone = {SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
  const ACCESS_MASK may = EveryoneMay(old_dacl, &everyone);
  const ACCESS_MASK granted = ((may & FILE_READ_DATA) != 0 ? FILE_GENERIC_READ : 0) |
                              ((may & FILE_WRITE_DATA) != 0 ? FILE_GENERIC_WRITE : 0);
  constexpr std::size_t kEntrySize = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sizeof(SID);
  alignas(DWORD) std::array<std::uint8_t, sizeof(ACL) + 2 * kEntrySize> buffer{};
  auto* dacl = reinterpret_cast<PACL>(buffer.data());
  if (!::InitializeAcl(dacl, static_cast<DWORD>(buffer.size()), ACL_REVISION) ||
      (granted != 0 && !::AddAccessAllowedAce(dacl, ACL_REVISION, granted, &everyone)) ||
      !::AddAccessDeniedAce(dacl, ACL_REVISION, FILE_ALL_ACCESS, &everyone)) {
    return ::GetLastError();
  }
  if (const DWORD error = win32_calls.SetSecurityInfo(
          file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
          nullptr, nullptr, dacl, nullptr);
      error != ERROR_SUCCESS) {
    return error;
  }
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = made_attributes;
  return win32_calls.SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)
             ? 0
             : ::GetLastError();
}

}  // namespace

KeptDacl DaclOf(HANDLE file) {
  KeptDacl kept;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (win32_calls.GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return kept;
  }
  kept.descriptor.reset(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (dacl == nullptr || !::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    return kept;
  }
  kept.dacl = dacl;
  kept.inherits = (control & SE_DACL_PROTECTED) == 0;
  return kept;
}

Win32ReplacementSite::Win32ReplacementSite(Win32Place place) : place_(std::move(place)) {
  place_.attributes &= kKeptAttributes;
}

bool Win32ReplacementSite::FillRandom(std::span<std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += sizeof(unsigned int)) {
    unsigned int bits = 0;
    if (win32_calls.rand_s(&bits) != 0) return false;
    std::memcpy(bytes.data() + at, &bits, std::min(sizeof bits, bytes.size() - at));
  }
  return true;
}

std::wstring Win32ReplacementSite::Prefix(std::size_t suffix_length) const {
  return NewFilePrefix(place_.path, suffix_length);
}

std::wstring NewFilePrefix(const std::wstring& final_path, std::size_t suffix_length) {
  const std::size_t name_start = NameStart(final_path);
  const std::size_t room = kMaxComponent > suffix_length ? kMaxComponent - suffix_length : 0;
  const std::size_t name_length = std::min(final_path.size() - name_start, room);
  return final_path.substr(0, name_start + name_length);
}

HostError Win32ReplacementSite::MakeNew(std::string_view suffix, bool& taken) {
  taken = false;
  if (place_.refusal != 0) return place_.refusal;
  std::wstring path = Prefix(suffix.size()) + Widened(suffix);
  // Its maker owns it, and an owner may always change its DACL.
  const DWORD access = GENERIC_WRITE | (place_.dacl.dacl != nullptr ? WRITE_DAC : 0);
  const DWORD attributes = MadeAttributes(place_.attributes);
  new_file_ = UniqueHandle(
      win32_calls.CreateFileW(path.c_str(), access, 0, nullptr, CREATE_NEW, attributes, nullptr));
  if (!new_file_.valid()) {
    const DWORD error = ::GetLastError();
    // Access denied: a name whose file was deleted while someone still holds it.
    taken =
        error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
    return error;
  }
  new_path_ = std::move(path);
  return 0;
}

// The attributes came with the creation; the DACL's own entries follow where they
// differ from what the new file was given (the directory's inherited ones are the new
// file's already where the old one took them). Not under Wine, which keeps a Unix mode
// and maps a DACL onto it coarsely (an owner's entry to the group too): there the
// mode is built instead.
HostError Win32ReplacementSite::TakeOverAttributes() {
  const PACL wanted = place_.dacl.dacl;
  if (wanted == nullptr) return 0;
  if (win32_calls.UnderWine()) {
    return TakeOverWineMode(new_file_.get(), wanted, MadeAttributes(place_.attributes));
  }
  PACL made = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (win32_calls.GetSecurityInfo(new_file_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &made, nullptr, &descriptor) == ERROR_SUCCESS) {
    const std::unique_ptr<void, KeptDacl::LocalFreeing> held(descriptor);
    if (made != nullptr && made->AclSize == wanted->AclSize &&
        std::memcmp(made, wanted, wanted->AclSize) == 0) {
      return 0;
    }
  }
  const SECURITY_INFORMATION given =
      DACL_SECURITY_INFORMATION | (place_.dacl.inherits ? UNPROTECTED_DACL_SECURITY_INFORMATION
                                                        : PROTECTED_DACL_SECURITY_INFORMATION);
  return win32_calls.SetSecurityInfo(new_file_.get(), SE_FILE_OBJECT, given, nullptr, nullptr,
                                     wanted, nullptr);
}

HostError Win32ReplacementSite::WriteNew(std::span<const std::uint8_t> bytes, std::size_t& stored) {
  stored = 0;
  while (stored < bytes.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - stored, kMaxWriteChunk));
    DWORD written = 0;
    if (!win32_calls.WriteFile(new_file_.get(), bytes.data() + stored, chunk, &written, nullptr)) {
      return ::GetLastError();
    }
    // A write that stores nothing and reports nothing would loop for ever.
    if (written == 0) return ERROR_DISK_FULL;
    stored += written;
  }
  return 0;
}

HostError Win32ReplacementSite::FlushNew() {
  return win32_calls.FlushFileBuffers(new_file_.get()) ? 0 : ::GetLastError();
}

HostError Win32ReplacementSite::CloseNew() {
  return win32_calls.CloseHandle(new_file_.Release()) ? 0 : ::GetLastError();
}

// Only ever after the log's rename: the new file is then the one record of this run's
// state, and stays when its move fails (Replacement: committed).
HostError Win32ReplacementSite::RenameNewOver() {
  if (const DWORD error = ReplaceByName(new_path_, place_.path); error != 0) return error;
  new_path_.clear();
  return 0;
}

void Win32ReplacementSite::RemoveNew() {
  new_file_.Reset();
  if (!new_path_.empty()) win32_calls.DeleteFileW(new_path_.c_str());
  new_path_.clear();
}

void Win32ReplacementSite::ListSuffixes(std::size_t suffix_length,
                                        const std::function<void(std::string_view)>& visit) {
  const std::wstring prefix = Prefix(suffix_length);
  const std::wstring_view own_name = std::wstring_view(prefix).substr(NameStart(prefix));
  WIN32_FIND_DATAW found{};
  const HANDLE search = win32_calls.FindFirstFileW((prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  int listed = 0;
  do {
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((found.dwFileAttributes & kNotAFile) != 0) continue;
    const std::wstring name(found.cFileName);
    // The system matches names whatever their case; a leftover bears the old name's own.
    if (!name.starts_with(own_name)) continue;
    const std::size_t name_length = own_name.size();
    // Only an ASCII suffix can be one of ours.
    std::string suffix;
    bool ascii = true;
    for (const wchar_t c : name.substr(name_length)) {
      ascii = ascii && c < 0x80;
      suffix.push_back(static_cast<char>(c));
    }
    if (ascii) visit(suffix);
  } while (++listed < kMostListed && win32_calls.FindNextFileW(search, &found));
  win32_calls.FindClose(search);
}

// Judged on its own handle, opened without sharing (a live run holds its new file so,
// and so does any program that reads or writes it) and on the reparse point itself,
// and deleted through that handle: only a plain file of one name, found under the name
// listed, owned by the runner, with no attribute that this run's new file lacks.
void Win32ReplacementSite::RemoveLeftover(std::string_view suffix) {
  const std::wstring path = Prefix(suffix.size()) + Widened(suffix);
  const UniqueHandle file(
      win32_calls.CreateFileW(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return;
  BY_HANDLE_FILE_INFORMATION information{};
  if (JudgeOpened(file.get(), path, information) != 0 || information.nNumberOfLinks != 1 ||
      (information.dwFileAttributes & kTellingAttributes) !=
          (place_.attributes & kTellingAttributes) ||
      !OwnedByRunner(file.get())) {
    return;
  }
  DeleteThroughHandle(file.get());
}

// Every run may make a new file beside the old one where it may write the old one.

}  // namespace tambriol::platform
