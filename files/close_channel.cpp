#include "files/close_channel.h"

#include "files/channel_table.h"
#include "files/denial_numbers.h"
#include "files/file_channels.h"
#include "files/write_channel.h"
#include "platform/dos_services.h"
#include "runtime/run_end.h"

namespace tambriol::files {

void CloseChannel(FileNumber number) {
  Channel* channel = FindChannel(number);
  if (channel == nullptr) return;
  const RequestUnderWay closing(*channel);
  // Even with nothing written the flush runs, so the file is always cut.
  if (channel->mode == Mode::kWriting) FlushBeforeClose(*channel);
  if (!platform::Dos().Close(channel->handle).ok()) {
    const runtime::ErrorNumber failure = AccessDenialNumber();
    FreeChannel(*channel);
    runtime::RaiseError(failure);
  }
  FreeChannel(*channel);
}

void CloseAllChannels() {
  // A close that fails frees its channel before it raises, and the raise comes
  // back here through the run's end; so each pass meets a channel not yet tried.
  while (Channel* channel = FirstChannel()) CloseChannel(channel->number);
}

void AbandonRequest() {
  auto& dos = platform::Dos();
  if (Channel* channel = ChannelUnderWay()) {
    const platform::Handle handle = channel->handle;
    ForgetRequestUnderWay();
    dos.Close(handle);
    FreeChannel(*channel);
  } else if (const auto handle = HandleUnderWay()) {
    ForgetRequestUnderWay();
    dos.Close(*handle);
  }
}

}  // namespace tambriol::files
