#include "platform/file_requests.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/replacement.h"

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
  if (prepared_ && prepared_->path == path) {
    OpenFile file;
    file.writer = std::move(prepared_->writer);
    file.prepared = true;
    file.expected = std::move(prepared_->bytes);
    prepared_.reset();
    // Opened after the step it was made ready for: what it left stays for a next run.
    file.writer->Commit();
    return AddHandle(std::move(file));
  }
  WriterSite site;
  if (const DosResult opened = host_.OpenWriter(path, create, site); !opened.ok()) return opened;
  OpenFile file;
  file.writer = MakeWriter(path, std::move(site));
  return AddHandle(std::move(file));
}

std::unique_ptr<ReplacingWriter> FileRequests::MakeWriter(const std::string& path,
                                                          WriterSite site) {
  // Once a run: after that, only live runs' new files would be found there.
  const bool clear = site.may_clear_leftovers && !leftovers_cleared_;
  leftovers_cleared_ = leftovers_cleared_ || clear;
  auto replacement = std::make_unique<Replacement>(std::move(site.site), clear);
  if (path == names_path_) replacement->UseNames(names_);
  return std::make_unique<ReplacingWriter>(std::move(replacement), site.emptied, host_, failures_);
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
  bytes = bytes.first(std::min(bytes.size(), kMaxTransfer));
  OpenFile& file = found->second;
  if (!file.prepared) return file.writer->Write(bytes);
  // Made ready: the cut and the bytes are on the disk already, built from the one
  // source the program writes them from. Other bytes, or more, are a fault of the
  // program's own: they fail, and so does the close.
  std::basic_string<std::uint8_t>& expected = file.expected;
  file.strayed = file.strayed || bytes.size() > expected.size() ||
                 !std::equal(bytes.begin(), bytes.end(), expected.begin());
  if (file.strayed) return failures_.Fail(dos_error::kAccessDenied);
  expected.erase(0, bytes.size());
  return DosResult::Success(static_cast<std::uint16_t>(bytes.size()));
}

DosResult FileRequests::Close(Handle handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  // The handle is gone whatever the close reports, as in MS-DOS.
  const OpenFile file = std::move(found->second);
  handles_.erase(found);
  if (file.reader) return file.reader->Close();
  const DosResult closed = file.writer->Close();
  // Fewer bytes than were made ready, or others, are a fault of the program's own:
  // what was made ready takes its place all the same, as the step it was made ready
  // for is done, and the close fails.
  if (closed.ok() && file.prepared && (file.strayed || !file.expected.empty())) {
    return failures_.Fail(dos_error::kAccessDenied);
  }
  return closed;
}

DosResult FileRequests::Rename(const std::string& old_path, const std::string& new_path) {
  BeginFileWork();
  const DosResult renamed = host_.Rename(old_path, new_path);
  // What was made ready for after the rename is not wanted without it.
  if (!renamed.ok()) prepared_.reset();
  return renamed;
}

DosResult FileRequests::PrepareWrite(const std::string& path, std::span<const std::uint8_t> bytes,
                                     std::span<const std::uint64_t> names) {
  BeginFileWork();
  prepared_.reset();
  names_path_ = path;
  names_.assign(names.begin(), names.end());
  WriterSite site;
  {
    // An opening that fails now fails again where the program opens the file, and is
    // reported there.
    const RequestFailures::Held held(failures_);
    if (!host_.OpenWriter(path, false, site).ok()) {
      return DosResult::Success(static_cast<std::uint16_t>(bytes.size()));
    }
  }
  std::unique_ptr<ReplacingWriter> writer = MakeWriter(path, std::move(site));
  if (const DosResult cut = writer->Write({}); !cut.ok()) return cut;
  const DosResult written = writer->Write(bytes);
  if (!written.ok() || written.value < bytes.size()) return written;
  // Written in place, the new state waits behind the old data's end, which no next run
  // can tell from what a run cut before its rename leaves: a file of the runner's own
  // holds it meanwhile, where the runner may make one.
  const DosResult recorded = writer->LeaveRecord(bytes);
  if (!recorded.ok() || recorded.value < bytes.size()) return recorded;
  if (const DosResult named = writer->MakeNameDurable(); !named.ok()) return named;
  prepared_ = Prepared{path, std::move(writer), {bytes.begin(), bytes.end()}};
  return written;
}

bool FileRequests::ReadMadeReady(const std::string& path, std::uint64_t name, std::string& bytes) {
  BeginFileWork();
  return host_.ReadMadeReady(path, NewFileSuffix(name), bytes);
}

void FileRequests::RemoveMadeReady(const std::string& path, std::uint64_t name) {
  host_.RemoveMadeReady(path, NewFileSuffix(name));
}

Archived FileRequests::ArchiveLeft(const std::string& archive, const std::string& log) {
  return host_.ArchiveLeft(archive, log);
}

}  // namespace tambriol::platform
