#include "files/channel_table.h"
#include "files/file_channels.h"
#include "platform/dos_services.h"

namespace tambriol::files {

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
