// Numbered file channels: the record of one open file and the table of them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/file_system.h"

namespace tavik {

enum class ChannelMode : std::uint8_t { Input, Append };

inline constexpr std::size_t diskBufferSize = 512;
inline constexpr std::size_t deviceBufferSize = 1;

// The pass of a channel read in pairs (files/input/pair_scan.h), with the
// ring it reads into.
struct PairScan;

// Read state of an Input channel: buffer[readPos, readCount) is still to be
// handed out; moreData is cleared for good at the end of the data.  The text
// input (files/input/input.cpp) alone writes it; everything else reads it or
// takes bytes through that code.
struct ReadState {
  std::uint16_t readCount = 0;
  std::uint16_t readPos = 0;
  bool moreData = true;
  // File offset of buffer[0]: the bytes that the fills before the last one
  // brought in.
  std::int64_t bufferOffset = 0;
};

// Write state of an Append channel.  bufferedCount bytes at the start of the
// buffer wait to be written.  On a disk file, start is where the new text
// starts, which positioning makes the end of the file (bytes after a mark
// are cut before anything is written), and written counts the bytes of the
// new text the host has taken; a write that fails or falls short sets the
// file back to start.
struct AppendState {
  std::uint16_t bufferedCount = 0;
  std::int64_t start = 0;
  std::int64_t written = 0;
  // Of the written bytes, those already handed to the disk.
  std::int64_t committed = 0;
  // The blocks of a statement that outgrew the buffer, in order: they go to
  // the file together with the buffer, in one write, so that no line is
  // ever left in part.
  std::string pending;
  // The bytes that positioning cut at the mark, and whether the new text is
  // taken back, and those bytes put back, when the channel closes before it
  // is confirmed (a --record pair that has not read back yet).
  std::string cutText;
  bool provisional = false;
};

// Print state: the column of the next byte and the line width.
struct PrintState {
  std::uint8_t outputColumn = 0;
  std::uint8_t outputWidth = 255;
};

// One open file.  The one buffer holds bytes read on an Input channel and
// bytes waiting to be written on an Append channel; only the first
// bufferSize bytes of it are used.
struct Channel {
  Channel();
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::uint8_t number = 0;
  ChannelMode mode = ChannelMode::Input;
  FileHandle file = noFile;
  bool device = false;
  // Opened under a serial port's device name (COM1:, COM2:), where a line
  // ends with CR alone.
  bool serialPort = false;
  std::string resolvedName;  // empty for a device channel
  // Reads through the file of another channel, which owns it: closing this
  // one leaves the file open.
  bool borrowedFile = false;

  std::uint16_t bufferSize = diskBufferSize;
  std::array<unsigned char, diskBufferSize> buffer{};

  // What the channel does: an Input channel reads, an Append channel appends
  // and prints.
  ReadState read;
  AppendState append;
  PrintState print;
  // Only while the channel is read in pairs: the pass over whole buffers and
  // its ring (files/input/pair_scan.h).
  std::unique_ptr<PairScan> pairScan;
};

// The file offset of the next byte an Input channel hands out.
inline std::int64_t readOffset(const Channel& channel) {
  return channel.read.bufferOffset + channel.read.readPos;
}

// The open channels, in opening order, at most one per number.
class ChannelTable {
 public:
  // The channel open under `number`, or none (also for numbers outside 1 to
  // 255, which are never open).
  Channel* find(int number) const {
    for (const auto& c : channels_) {
      if (c->number == number) return c.get();
    }
    return nullptr;
  }
  // Adds a record (which must have a number not yet in the table).
  void add(std::unique_ptr<Channel> channel);
  // Removes and returns the record; the caller destroys it.
  std::unique_ptr<Channel> remove(Channel& channel);
  // The channel opened first, or none.
  Channel* first() const { return channels_.empty() ? nullptr : channels_.front().get(); }
  bool empty() const { return channels_.empty(); }
  std::size_t size() const { return channels_.size(); }
  // Visits channels in opening order.
  auto begin() const { return channels_.begin(); }
  auto end() const { return channels_.end(); }

 private:
  std::vector<std::unique_ptr<Channel>> channels_;
};

}  // namespace tavik
