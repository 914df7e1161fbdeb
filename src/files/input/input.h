// Text input from a channel: the byte reader, lines, the end-of-file test and
// items.
//
// Every byte passes through the channel's buffer; the operating system is
// called only when the buffer is used up.  The data ends at the physical end
// of the file or at the first end-of-file mark (0x1A), which then stays the
// next byte; a character device is read a byte at a time and its 0x1A is data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/files.h"

namespace tavik {

inline constexpr unsigned char endOfFileMark = 0x1A;
inline constexpr int endOfData = -1;

// Fills the buffer with one operating-system read (on a channel read in
// pairs, perhaps with bytes the pass kept instead); false at the end of data.
bool refillBuffer(Files& files, Channel& channel);

// The next byte, or endOfData.  Raises only when the read itself fails.
inline int readByte(Files& files, Channel& channel) {
  if (!channel.read.moreData) return endOfData;
  if (channel.read.readPos == channel.read.readCount && !refillBuffer(files, channel))
    return endOfData;
  const unsigned char b = channel.buffer[channel.read.readPos];
  if (b == endOfFileMark && !channel.device) {
    channel.read.moreData = false;
    return endOfData;
  }
  ++channel.read.readPos;
  return b;
}

// The next byte as it lies in the file, an end-of-file mark too, or endOfData
// at the physical end.  For a channel that reads the raw file, never one
// that also reads text.
inline int readRawByte(Files& files, Channel& channel) {
  if (channel.read.readPos == channel.read.readCount && !refillBuffer(files, channel))
    return endOfData;
  return channel.buffer[channel.read.readPos++];
}

// Puts back the byte just handed out.
inline void unreadByte(Channel& channel) {
  --channel.read.readPos;
}

// The step after a CR that ends a line or an item: an LF right after it is
// part of the line end; any other byte is left for what comes next.
void consumeLineEnd(Files& files, Channel& channel);

// The channel to read from: raises 52 for a number that names no open channel
// and 62 for a channel open in Append mode.
Channel& findInputChannel(Files& files, int number);

// Reads one line into `line`, replacing its value.
void readLine(Files& files, int number, std::string& line);

// -1 when no data is left on the channel, else 0.  Reads nothing away.
std::int16_t endOfFile(Files& files, int number);

// Reads the next item into `item`, replacing its value.
void readItem(Files& files, int number, std::string& item);

// How the raw text of an item ended: at a comma or a line end; at the end of
// the data; at the end of the data after line feeds, where a CR that comes
// next is still dropped; at the end of the data inside a quoted item that
// was never closed.  None: only blanks were left, and there is no item.
enum class ItemEnd : std::uint8_t { separator, dataEnded, afterLineFeed, openQuote, none };

// The two steps of readItem: gather the raw text of one item into `raw`, and
// give the bounds of the item inside it.  collectText raises 62 where
// collectItemText gives ItemEnd::none.
ItemEnd collectText(Files& files, Channel& channel, std::string& raw);
ItemEnd collectItemText(Files& files, Channel& channel, std::string& raw);
std::string_view extractItem(std::string_view raw);

// The data of the channel ended at an end-of-file mark, which stands at
// readOffset.
inline bool stoppedAtMark(const Channel& channel) {
  return !channel.read.moreData && !channel.device &&
         channel.read.readPos < channel.read.readCount &&
         channel.buffer[channel.read.readPos] == endOfFileMark;
}

// A line or the raw text of an item may not reach this many bytes.
inline constexpr std::size_t maxTextLength = 32767;

}  // namespace tavik
