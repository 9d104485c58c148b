/*
 * Carries out the file system steps of replacing a file: a new file beside the old one is made,
 * given the old DACL, written, flushed, closed and renamed over it. The caller supplies the suffix
 * and the order of the steps, which share the open handle and the new path. The free functions
 * read the DACL to keep, test a file's owner and build the name prefix.
 */
#include "platform/win32_replacement_site.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/win32_calls.h"

namespace tambriol::platform {
namespace {

constexpr std::size_t kMaxComponent = 255;  // characters in one name on NTFS and FAT
// The attributes a replacement keeps; the others describe the old file itself.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kMaxWriteChunk = 1U << 20;

std::size_t NameStart(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? 0 : slash + 1;
}

// Suffixes are ASCII: widened and narrowed byte by byte.
std::wstring Widened(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

}  // namespace

KeptDacl DaclOf(HANDLE file) {
  KeptDacl kept;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (win32_calls.GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return kept;
  }
  // dacl points into the descriptor's memory, so the descriptor has to be kept for as long as dacl
  // is used.
  kept.descriptor.reset(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (dacl == nullptr || !::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    return kept;
  }
  kept.dacl = dacl;
  // A protected DACL takes no entries from the directory; TakeOverAttributes passes the same
  // choice on to the new file.
  kept.inherits = (control & SE_DACL_PROTECTED) == 0;
  return kept;
}

Win32ReplacementSite::Win32ReplacementSite(std::wstring final_path, DWORD attributes, KeptDacl dacl,
                                           bool clear_leftovers)
    : final_path_(std::move(final_path)),
      attributes_(attributes & kKeptAttributes),
      dacl_(std::move(dacl)),
      clear_leftovers_(clear_leftovers) {}

namespace {

struct LocalFreeing {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// Whether `sid` is the one of `kind` (TokenUser or TokenOwner) in the process's token.
bool TokenNames(HANDLE token, TOKEN_INFORMATION_CLASS kind, PSID sid) {
  // A SID takes at most 68 bytes, so 256 hold it and the structure in front. The SID pointer leads
  // into this buffer.
  std::array<unsigned char, 256> buffer{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, kind, buffer.data(), buffer.size(), &size)) return false;
  // Both begin with the SID they name.
  PSID named = kind == TokenUser ? reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner;
  return ::EqualSid(sid, named) != 0;
}

}  // namespace

// The owner may match the token's user or its default owner, as the two can differ: an elevated
// administrator's new files may belong to the Administrators group. Whatever cannot be found out
// counts as not ours.
bool OwnedAsOurs(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (win32_calls.GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                  nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<void, LocalFreeing> held(descriptor);
  HANDLE token = nullptr;
  if (owner == nullptr || !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  const UniqueHandle token_held(token);
  return TokenNames(token, TokenUser, owner) || TokenNames(token, TokenOwner, owner);
}

bool Win32ReplacementSite::FillRandom(std::span<std::uint8_t> bytes) {
  // Four bytes a round, the last one cut to fit: 10 bytes are filled as 4, 4 and 2.
  for (std::size_t at = 0; at < bytes.size(); at += sizeof(unsigned int)) {
    unsigned int bits = 0;
    if (win32_calls.rand_s(&bits) != 0) return false;
    std::memcpy(bytes.data() + at, &bits, std::min(sizeof bits, bytes.size() - at));
  }
  return true;
}

std::wstring Win32ReplacementSite::Prefix(std::size_t suffix_length) const {
  return NewFilePrefix(final_path_, suffix_length);
}

// Cuts only the name, never the directory, so that name and suffix fit in 255 characters: with a
// suffix of 21, a 250-character name keeps 234. Win32Files looks for new files through this
// function too, so both must agree.
std::wstring NewFilePrefix(const std::wstring& final_path, std::size_t suffix_length) {
  const std::size_t name_start = NameStart(final_path);
  const std::size_t room = kMaxComponent > suffix_length ? kMaxComponent - suffix_length : 0;
  const std::size_t name_length = std::min(final_path.size() - name_start, room);
  return final_path.substr(0, name_start + name_length);
}

// taken sets a name collision apart from other failures, so that the caller can tell when another
// suffix may help.
HostError Win32ReplacementSite::MakeNew(std::string_view suffix, bool& taken) {
  taken = false;
  std::wstring path = Prefix(suffix.size()) + Widened(suffix);
  // Its maker owns it, and an owner may always change its DACL.
  const DWORD access = GENERIC_WRITE | (dacl_.dacl != nullptr ? WRITE_DAC : 0);
  new_file_ = UniqueHandle(
      win32_calls.CreateFileW(path.c_str(), access, 0, nullptr, CREATE_NEW,
                              attributes_ == 0 ? FILE_ATTRIBUTE_NORMAL : attributes_, nullptr));
  if (!new_file_.valid()) {
    const DWORD error = ::GetLastError();
    taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return error;
  }
  // Recorded only after success: RemoveNew deletes what this names, and after a collision that
  // would be someone else's file.
  new_path_ = std::move(path);
  return 0;
}

// The attributes came with the creation; the DACL's own entries follow, and the
// directory's inherited ones are the new file's already where the old one took them.
HostError Win32ReplacementSite::TakeOverAttributes() {
  if (dacl_.dacl == nullptr) return 0;
  const SECURITY_INFORMATION given =
      DACL_SECURITY_INFORMATION | (dacl_.inherits ? UNPROTECTED_DACL_SECURITY_INFORMATION
                                                  : PROTECTED_DACL_SECURITY_INFORMATION);
  return win32_calls.SetSecurityInfo(new_file_.get(), SE_FILE_OBJECT, given, nullptr, nullptr,
                                     dacl_.dacl, nullptr);
}

HostError Win32ReplacementSite::WriteNew(std::span<const std::uint8_t> bytes, std::size_t& stored) {
  stored = 0;
  while (stored < bytes.size()) {
    // Chunks of at most 1 MiB keep the length within a DWORD; after a failure stored still tells
    // how much was written.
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

// Has to come before RenameNewOver, since the unshared handle would block the move. Release comes
// first, so that RemoveNew does not close it again.
HostError Win32ReplacementSite::CloseNew() {
  return win32_calls.CloseHandle(new_file_.Release()) ? 0 : ::GetLastError();
}

HostError Win32ReplacementSite::RenameNewOver() {
  if (!win32_calls.MoveFileExW(new_path_.c_str(), final_path_.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ::GetLastError();
  }
  new_path_.clear();
  return 0;
}

// MOVEFILE_WRITE_THROUGH has put the move itself on the disk.
HostError Win32ReplacementSite::FlushDirectory() { return 0; }

void Win32ReplacementSite::RemoveNew() {
  new_file_.Reset();
  if (!new_path_.empty()) {
    win32_calls.DeleteFileW(new_path_.c_str());
    new_path_.clear();
  }
}

bool Win32ReplacementSite::MayClearLeftovers() const { return clear_leftovers_; }

void Win32ReplacementSite::ListSuffixes(std::size_t suffix_length,
                                        const std::function<void(std::string_view)>& visit) {
  // One listing per site: MayClearLeftovers answers false from here on, even if the search finds
  // nothing.
  clear_leftovers_ = false;
  const std::wstring prefix = Prefix(suffix_length);
  // The search returns names without their directory. For STATE.DAT, the file STATE.DAT.tmp-1
  // gives the suffix .tmp-1 and STATE.DAT itself an empty one, so visit has to pick out its own.
  const std::size_t name_length = prefix.size() - NameStart(prefix);
  WIN32_FIND_DATAW found{};
  const HANDLE search = win32_calls.FindFirstFileW((prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::wstring name(found.cFileName);
    // The pattern is also matched against short 8.3 names, so a name found can be shorter than the
    // prefix, and substr would throw.
    if (name.size() < name_length) continue;
    // Only an ASCII suffix can be one of ours.
    std::string suffix;
    bool ascii = true;
    for (const wchar_t c : name.substr(name_length)) {
      // Tested on the wide character, since narrowing could turn another one into ASCII: 0x0141
      // would become 0x41, the letter A.
      ascii = ascii && c < 0x80;
      suffix.push_back(static_cast<char>(c));
    }
    if (ascii) visit(suffix);
  } while (win32_calls.FindNextFileW(search, &found));
  win32_calls.FindClose(search);
}

void Win32ReplacementSite::RemoveLeftover(std::string_view suffix) {
  // The prefix is cut by this suffix's length, just as in MakeNew, so both arrive at the same
  // path. A failed deletion goes unreported.
  win32_calls.DeleteFileW((Prefix(suffix.size()) + Widened(suffix)).c_str());
}

// Every run may make a new file beside the old one where it may write the old one.
InPlaceFile* Win32ReplacementSite::InPlace(HostError /*making_error*/) { return nullptr; }

}  // namespace tambriol::platform
