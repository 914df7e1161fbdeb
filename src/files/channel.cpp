/*
 * Keeps open channels in opening order, taking ownership in add and handing it back in remove.
 */
#include "files/channel.h"

#include <algorithm>

#include "files/input/pair_scan.h"

namespace tavik {

// Defined here because deleting pairScan needs the complete PairScan.
Channel::Channel() = default;
Channel::~Channel() = default;

void ChannelTable::add(std::unique_ptr<Channel> channel) {
  channels_.push_back(std::move(channel));
}

std::unique_ptr<Channel> ChannelTable::remove(Channel& channel) {
  auto it = std::find_if(channels_.begin(), channels_.end(),
                         [&](const auto& c) { return c.get() == &channel; });
  // The channel must be in the table; moving it out first keeps erase from destroying it.
  std::unique_ptr<Channel> owned = std::move(*it);
  channels_.erase(it);
  return owned;
}

}  // namespace tavik
