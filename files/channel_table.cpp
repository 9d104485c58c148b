/*
 * Holds the open channels in one list sorted by file number. The list owns each channel through a
 * unique pointer, so a reference to one stays good while others are added or freed. Beside it
 * stand two slots naming what the running request holds: a channel, or a bare handle that has no
 * channel yet. A RequestUnderWay scope fills one slot and empties the other, and its end puts the
 * former pair back. AbandonRequest reads the slots to learn what to let go of.
 */
#include "files/channel_table.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/run_end.h"

namespace tambriol::files {
namespace {

// Kept sorted by file number, so the close-all order does not depend on the
// order of opening.
std::vector<std::unique_ptr<Channel>>& Channels() {
  static std::vector<std::unique_ptr<Channel>> channels;
  return channels;
}

Channel* channel_under_way = nullptr;
std::optional<platform::Handle> handle_under_way;

// Compares addresses and never looks inside `channel`, so it may be given a pointer whose channel
// is already freed.
Channel* StillOpen(Channel* channel) {
  for (const auto& held : Channels()) {
    if (held.get() == channel) return channel;
  }
  return nullptr;
}

}  // namespace

Channel* FindChannel(FileNumber number) {
  for (const auto& channel : Channels()) {
    if (channel->number == number) return channel.get();
  }
  return nullptr;
}

Channel* FindChannelByPath(std::string_view resolved_path) {
  for (const auto& channel : Channels()) {
    if (channel->resolved_path == resolved_path) return channel.get();
  }
  return nullptr;
}

Channel& ChannelInMode(FileNumber number, Mode mode) {
  Channel* channel = FindChannel(number);
  if (channel == nullptr) runtime::RaiseError(runtime::error::kBadFileNameOrNumber);
  if (channel->mode != mode) runtime::RaiseError(runtime::error::kBadFileMode);
  return *channel;
}

Channel& AddChannel(Channel channel) {
  auto& channels = Channels();
  auto made = std::make_unique<Channel>(std::move(channel));
  // The first channel with a higher number marks the place: with 1, 3 and 7 open, 5 goes in before
  // 7. Where none is higher, the new channel goes last.
  const auto place = std::find_if(channels.begin(), channels.end(),
                                  [&](const auto& other) { return other->number > made->number; });
  return **channels.insert(place, std::move(made));
}

void FreeChannel(Channel& channel) {
  // Cleared before the erase, so the slot never names a destroyed channel.
  if (channel_under_way == &channel) channel_under_way = nullptr;
  auto& channels = Channels();
  const auto place = std::find_if(channels.begin(), channels.end(),
                                  [&](const auto& held) { return held.get() == &channel; });
  if (place == channels.end()) return;
  channels.erase(place);
  // Reached only when the channel was in the list, so its block is given back once.
  platform::Dos().FreeChannelBlock();
}

Channel* FirstChannel() { return Channels().empty() ? nullptr : Channels().front().get(); }

int OpenChannelCount() { return static_cast<int>(Channels().size()); }

RequestUnderWay::RequestUnderWay(Channel& channel)
    : previous_channel_(channel_under_way), previous_handle_(handle_under_way) {
  channel_under_way = &channel;
  handle_under_way.reset();
}

RequestUnderWay::RequestUnderWay(platform::Handle opening_handle)
    : previous_channel_(channel_under_way), previous_handle_(handle_under_way) {
  channel_under_way = nullptr;
  handle_under_way = opening_handle;
}

RequestUnderWay::~RequestUnderWay() {
  // A channel freed meanwhile must not come back as the one under way.
  channel_under_way = StillOpen(previous_channel_);
  handle_under_way = previous_handle_;
}

Channel* ChannelUnderWay() { return channel_under_way; }
std::optional<platform::Handle> HandleUnderWay() { return handle_under_way; }

// Empties both slots ahead of the abandon's own close, so an abandon during that close finds
// nothing left to let go of.
void ForgetRequestUnderWay() {
  channel_under_way = nullptr;
  handle_under_way.reset();
}

}  // namespace tambriol::files
