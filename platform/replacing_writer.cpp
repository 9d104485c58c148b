#include "platform/replacing_writer.h"

#include <utility>

namespace tambriol::platform {

ReplacingWriter::ReplacingWriter(std::unique_ptr<Replacement> file, bool emptied,
                                 const HostFiles& host, RequestFailures& failures)
    : file_(std::move(file)), host_(host), failures_(failures), cut_(emptied) {}

HostError ReplacingWriter::Begin() {
  if (const HostError error = file_->Make(); error != 0) return error;
  begun_ = true;
  durable_ = false;
  return 0;
}

DosResult ReplacingWriter::Write(std::span<const std::uint8_t> bytes) {
  if (failed_) return failures_.Fail(dos_error::kAccessDenied);
  // The new file only ever grows at its end, so the cut is its creation.
  if (bytes.empty()) {
    cut_ = true;
    if (begun_) return DosResult::Success(0);
    const HostError error = Begin();
    // A cut cannot come back short: a full disk waits for the first bytes, which the
    // caller reads as the full disk it is.
    full_at_cut_ = error != 0 && IsDiskFull(error);
    if (error == 0 || full_at_cut_) return DosResult::Success(0);
    failed_ = true;
    return Fail(error, FileRequest::kCreate);
  }
  if (!begun_) {
    // The cut found no room for the new file: these bytes are the full disk's short
    // write, not a second try that a freed byte would let through unnoticed.
    if (full_at_cut_) {
      failed_ = true;
      return DosResult::Success(0);
    }
    if (const HostError error = Begin(); error != 0) {
      failed_ = true;
      if (IsDiskFull(error)) return DosResult::Success(0);
      return Fail(error, FileRequest::kWrite);
    }
  }
  std::size_t stored = 0;
  HostError error = file_->Write(bytes, stored);
  // Fewer bytes than asked, with a reason or without, end the new contents for good.
  const bool all = stored >= bytes.size();
  // Flushed at once, so that a full disk or a device error shows here, as this
  // request's, and not at the close.
  if (error == 0 && all) {
    error = file_->MakeDurable();
    // Bytes that never reach the disk were not stored.
    if (error != 0) stored = 0;
  }
  if (error == 0 && all) {
    durable_ = true;
    return DosResult::Success(static_cast<std::uint16_t>(stored));
  }
  // The new file goes before anything is reported: a critical-error routine never
  // comes back, and what follows it only closes the handle.
  failed_ = true;
  file_->Abandon();
  if (error == 0 || IsDiskFull(error)) {
    // Short, even where the host counted every byte before it failed (a last byte of
    // its own that did not fit): the caller must see the full disk.
    return DosResult::Success(static_cast<std::uint16_t>(stored < bytes.size() ? stored : 0));
  }
  return Fail(error, FileRequest::kWrite);
}

DosResult ReplacingWriter::Close() {
  // Nothing written, or a write failed: the old contents stay, as they are.
  if (failed_ || (!begun_ && !cut_)) return DosResult::Success();
  // Cut while the disk was full, and closed with no bytes: the file becomes empty.
  if (!begun_) {
    if (const HostError error = Begin(); error != 0) return Fail(error, FileRequest::kClose);
  }
  if (!durable_) {
    if (const HostError error = file_->MakeDurable(); error != 0) {
      file_->Abandon();
      return Fail(error, FileRequest::kClose);
    }
  }
  const Placed placed = file_->PutInPlace();
  if (placed.error == 0) return DosResult::Success();
  // The new contents are in place but their name may not survive a crash.
  if (placed.replaced) return failures_.Fail(DeviceFailure(critical_code::kWriteFault));
  return Fail(placed.error, FileRequest::kClose);
}

DosResult ReplacingWriter::LeaveRecord(std::span<const std::uint8_t> bytes) {
  const HostError error = file_->LeaveRecord(bytes);
  if (error == 0) return DosResult::Success(static_cast<std::uint16_t>(bytes.size()));
  failed_ = true;
  file_->Abandon();
  // The record holds the whole state or nothing: a full disk is the write's short count.
  if (IsDiskFull(error)) return DosResult::Success(0);
  return Fail(error, FileRequest::kWrite);
}

DosResult ReplacingWriter::MakeNameDurable() {
  if (file_->MakeNameDurable() == 0) return DosResult::Success();
  failed_ = true;
  file_->Abandon();
  return failures_.Fail(DeviceFailure(critical_code::kWriteFault));
}

bool ReplacingWriter::IsDiskFull(HostError error) const {
  return host_.Map(error, FileRequest::kWrite).disk_full;
}

DosResult ReplacingWriter::Fail(HostError error, FileRequest request) {
  return failures_.Fail(host_.Map(error, request));
}

}  // namespace tambriol::platform
