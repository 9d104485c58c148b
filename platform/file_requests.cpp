#include "platform/file_requests.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tambriol::platform {
namespace {

constexpr std::size_t kMaxTransfer = 0xFFFF;  // CX is 16 bits
// MS-DOS hands out 0 to 4 to the standard devices.
constexpr Handle kFirstFileHandle = 5;

// Each new file gets the lowest number not in use, as MS-DOS numbers them; nullopt
// when none is left.
template <typename OpenFile>
std::optional<Handle> LowestFreeHandle(const std::map<Handle, OpenFile>& handles) {
  Handle handle = kFirstFileHandle;
  for (const auto& entry : handles) {
    if (entry.first != handle) break;
    if (handle == 0xFFFF) return std::nullopt;
    ++handle;
  }
  return handle;
}

}  // namespace

void FileRequests::BeginFileWork() {
  if (file_work_begun_) return;
  file_work_begun_ = true;
  host_.BeginFileWork();
}

DosResult FileRequests::Open(const std::string& path, Access access) {
  BeginFileWork();
  if (access == Access::kWriteOnly) return OpenWriter(path, false);
  OpenFile file;
  if (const DosResult opened = host_.OpenReader(path, file.reader); !opened.ok()) return opened;
  return AddHandle(std::move(file));
}

DosResult FileRequests::Create(const std::string& path) {
  BeginFileWork();
  return OpenWriter(path, true);
}

DosResult FileRequests::OpenWriter(const std::string& path, bool create) {
  std::unique_ptr<NewFile> new_file;
  bool emptied = false;
  if (const DosResult opened = host_.OpenWriter(path, create, new_file, emptied); !opened.ok()) {
    return opened;
  }
  OpenFile file;
  file.writer = std::make_unique<ReplacingWriter>(std::move(new_file), emptied, host_, failures_);
  return AddHandle(std::move(file));
}

DosResult FileRequests::AddHandle(OpenFile file) {
  const std::optional<Handle> handle = LowestFreeHandle(handles_);
  if (!handle) return failures_.Fail(dos_error::kTooManyOpenFiles);
  handles_.emplace(*handle, std::move(file));
  return DosResult::Success(*handle);
}

DosResult FileRequests::Read(Handle handle, std::span<std::uint8_t> buffer) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  if (!found->second.reader) return failures_.Fail(dos_error::kAccessDenied);
  return found->second.reader->Read(buffer.first(std::min(buffer.size(), kMaxTransfer)));
}

DosResult FileRequests::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  if (!found->second.writer) return failures_.Fail(dos_error::kAccessDenied);
  return found->second.writer->Write(bytes.first(std::min(bytes.size(), kMaxTransfer)));
}

DosResult FileRequests::Close(Handle handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  // The handle is gone whatever the close reports, as in MS-DOS.
  const OpenFile file = std::move(found->second);
  handles_.erase(found);
  if (file.reader) return file.reader->Close();
  return file.writer->Close();
}

DosResult FileRequests::Rename(const std::string& old_path, const std::string& new_path) {
  BeginFileWork();
  return host_.Rename(old_path, new_path);
}

}  // namespace tambriol::platform
