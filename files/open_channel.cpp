/*
 * Opens a file and enters it in the channel table. OpenChannel checks its arguments, gets a handle
 * from one of the helpers, takes a channel block and only then adds the channel. The helpers turn
 * each MS-DOS refusal into a run-time error. RaiseError does not return, so no case of their
 * switches runs into the next.
 */
#include <string>
#include <utility>

#include "files/channel_table.h"
#include "files/close_channel.h"
#include "files/denial_numbers.h"
#include "files/file_channels.h"
#include "files/name_resolution.h"
#include "platform/dos_services.h"
#include "runtime/run_end.h"

namespace tambriol::files {
namespace {

using platform::Access;
using platform::DosResult;
using platform::Handle;
namespace dos_error = platform::dos_error;
namespace error = runtime::error;

// Any refusal other than a missing path or a denied access is reported as a file not found.
Handle OpenForReading(const std::string& path) {
  const DosResult opened = platform::Dos().Open(path, Access::kReadOnly);
  if (opened.ok()) return opened.value;
  switch (opened.error) {
    case dos_error::kPathNotFound:
      runtime::RaiseError(error::kPathNotFound);
    case dos_error::kAccessDenied:
      runtime::RaiseError(AccessDenialNumber());
    default:
      runtime::RaiseError(error::kFileNotFound);
  }
}

// A file that is not there yet is created, and opened again like an existing one,
// so that every writing channel holds a handle of the same kind.
Handle CreateAndOpen(const std::string& path) {
  auto& dos = platform::Dos();
  const DosResult created = dos.Create(path);
  if (!created.ok()) {
    switch (created.error) {
      case dos_error::kAccessDenied:
        runtime::RaiseError(CreationDenialNumber());
      case dos_error::kFileNotFound:
        runtime::RaiseError(error::kFileNotFound);
      default:
        runtime::RaiseError(error::kTooManyFiles);
    }
  }
  {
    // No channel exists yet, so the bare handle is named for as long as the close runs. The block
    // ends before the file is opened again, because by then this handle is no longer held.
    const RequestUnderWay closing(created.value);
    dos.Close(created.value);
  }
  const DosResult opened = dos.Open(path, Access::kWriteOnly);
  if (opened.ok()) return opened.value;
  switch (opened.error) {
    case dos_error::kAccessDenied:
      runtime::RaiseError(AccessDenialNumber());
    case dos_error::kFileNotFound:
      runtime::RaiseError(error::kFileNotFound);
    default:
      runtime::RaiseError(error::kTooManyFiles);
  }
}

// Opening does not empty an existing file; the cut to the new length comes with the flush before
// the close.
Handle OpenForWriting(const std::string& path) {
  const DosResult opened = platform::Dos().Open(path, Access::kWriteOnly);
  if (opened.ok()) return opened.value;
  switch (opened.error) {
    case dos_error::kPathNotFound:
      runtime::RaiseError(error::kPathNotFound);
    case dos_error::kFileNotFound:
      // Only a missing file is created. A missing directory has its own error above.
      return CreateAndOpen(path);
    case dos_error::kAccessDenied:
      runtime::RaiseError(AccessDenialNumber());
    default:
      runtime::RaiseError(error::kTooManyFiles);
  }
}

}  // namespace

void OpenChannel(const runtime::Text& name, FileNumber number, Mode mode) {
  // Both hooks must be in place before any request that could leave something open.
  runtime::RegisterCloseAll(&CloseAllChannels);
  runtime::RegisterAbandonRequest(&AbandonRequest);

  if (name.empty()) runtime::RaiseError(error::kBadFileNameOrNumber);
  // The name is resolved before the number is checked, so with both bad the name's error is the
  // one raised.
  std::string path = ResolveName(name);
  if (number < kLowestFileNumber || number > kHighestFileNumber) {
    runtime::RaiseError(error::kBadFileNameOrNumber);
  }
  if (FindChannel(number) != nullptr) runtime::RaiseError(error::kAlreadyOpen);
  // Reading skips this test, so one file may be read on several numbers at once. Writing needs a
  // path that no channel holds in either mode.
  if (mode == Mode::kWriting && FindChannelByPath(path) != nullptr) {
    runtime::RaiseError(error::kAlreadyOpen);
  }

  const Handle handle = mode == Mode::kReading ? OpenForReading(path) : OpenForWriting(path);
  auto& dos = platform::Dos();
  // The block is taken before the channel is added, because FreeChannel gives one back for every
  // channel it removes.
  if (!dos.AllocateChannelBlock()) {
    // No channel will hold the handle, so nothing else would ever close it.
    dos.Close(handle);
    runtime::RaiseError(error::kOutOfMemory);
  }
  // The defaults leave the buffer empty with more data expected, so the first byte asked for
  // causes the first read.
  Channel channel;
  channel.number = number;
  channel.mode = mode;
  channel.handle = handle;
  channel.resolved_path = std::move(path);
  AddChannel(std::move(channel));
}

}  // namespace tambriol::files
