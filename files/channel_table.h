#pragma once
// The open file channels, shared by the parts of the channel layer. Not for use
// outside files/.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_channels.h"
#include "platform/dos_services.h"

namespace tambriol::files {

inline constexpr std::size_t kChannelBufferSize = 512;
inline constexpr FileNumber kLowestFileNumber = 1;
inline constexpr FileNumber kHighestFileNumber = 255;

struct Channel {
  FileNumber number = 0;
  Mode mode = Mode::kReading;
  platform::Handle handle = 0;
  std::array<std::uint8_t, kChannelBufferSize> buffer{};
  // Reading: valid bytes in the buffer and the next one to deliver.
  // Writing: `valid` counts the bytes waiting to go out.
  std::size_t valid = 0;
  std::size_t position = 0;
  bool more_data = true;
  bool cut_pending = true;
  std::string resolved_path;
};

// Nullptr when `number` has no open channel (any number, in range or not).
Channel* FindChannel(FileNumber number);
Channel* FindChannelByPath(std::string_view resolved_path);
// The open channel of `number` for use in `mode`: 52 when none is open, 54 when it
// was opened in the other mode.
Channel& ChannelInMode(FileNumber number, Mode mode);
// Takes ownership of a channel whose handle is open; it must hold a channel block.
Channel& AddChannel(Channel channel);
// Removes the channel from the list and gives its block back. The handle is the
// caller's business.
void FreeChannel(Channel& channel);
// The channel with the lowest file number, nullptr when none is open.
Channel* FirstChannel();

// A critical error abandons a request without returning into it. While an opening,
// a flush or a close runs, the layer names what that request holds, so the abandon
// procedure can let go of it. Scopes nest; each restores what was named before it.
class RequestUnderWay {
 public:
  explicit RequestUnderWay(Channel& channel);
  // An opening that holds a handle but no channel yet.
  explicit RequestUnderWay(platform::Handle opening_handle);
  ~RequestUnderWay();
  RequestUnderWay(const RequestUnderWay&) = delete;
  RequestUnderWay& operator=(const RequestUnderWay&) = delete;

 private:
  Channel* previous_channel_;
  std::optional<platform::Handle> previous_handle_;
};

// What the request under way holds, if anything.
Channel* ChannelUnderWay();
std::optional<platform::Handle> HandleUnderWay();
void ForgetRequestUnderWay();

}  // namespace tambriol::files
