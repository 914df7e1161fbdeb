// Locks that order the runs which share a file, and the steps that let a run
// read back what it appended while it still holds the file: the read-back
// channel, the mark that lets a scan be taken up again where an earlier one
// stood, and the text that stays only once it has read back.
#include <algorithm>
#include <cstring>

#include "files/files.h"
#include "files/input/input.h"
#include "runtime/run_time_error.h"

namespace tavik {

namespace {

Channel& appendChannel(Files& files, int number) {
  Channel* channel = findChannel(files, number);
  if (!channel || channel->mode != ChannelMode::Append) raiseError(badFileNameOrNumber);
  return *channel;
}

Channel& readBackChannel(Files& files, int number) {
  Channel* channel = findChannel(files, number);
  if (!channel || channel->mode != ChannelMode::Input) raiseError(badFileNameOrNumber);
  return *channel;
}

void seekTo(Files& files, const Channel& channel, std::int64_t offset) {
  const Fault f = files.host.seek(channel.file, offset).fault;
  if (f != Fault::none) raiseError(errorFor(f, Operation::seek, false));
}

std::int64_t lengthOf(Files& files, const Channel& channel) {
  const PositionResult end = files.host.seekEnd(channel.file);
  if (end.fault != Fault::none) raiseError(errorFor(end.fault, Operation::seek, false));
  return end.value;
}

// Up to `count` bytes of the file from `offset`, in one read: fewer at its
// end.
std::string bytesAt(Files& files, Channel& channel, std::int64_t offset, std::size_t count) {
  seekTo(files, channel, offset);
  std::string bytes(count, '\0');
  const TransferResult r =
      files.host.read(channel.file, reinterpret_cast<unsigned char*>(bytes.data()), count);
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::read, false));
  bytes.resize(r.count);
  return bytes;
}

std::int64_t blockOf(std::int64_t offset) {
  return offset - offset % static_cast<std::int64_t>(diskBufferSize);
}

bool bufferStartsWith(const Channel& channel, std::string_view bytes) {
  return channel.read.readCount >= bytes.size() &&
         std::memcmp(channel.buffer.data(), bytes.data(), bytes.size()) == 0;
}

}  // namespace

void lockChannel(Files& files, int number, LockMode mode) {
  Channel* channel = findChannel(files, number);
  if (!channel) raiseError(badFileNameOrNumber);
  if (channel->device) return;
  const Fault f = files.host.lock(channel->file, mode, lockBound);
  if (f != Fault::none) raiseError(errorFor(f, Operation::read, false));
}

void settleAppendedText(Files& files, int number, bool provisional) {
  Channel& channel = appendChannel(files, number);
  channel.append.provisional = provisional && !channel.device;
  // The open has cut the file at its mark already, so the text written out
  // ends the file.  Written out is not yet read back by another open on
  // every host: DOS gives a new open the length in the directory entry, which
  // the commit brings up to date.  The commit also makes the text durable
  // this early, and the close then has nothing left to commit.
  writeOutText(files, channel);
  if (!channel.device) commitWrittenText(files, channel);
}

void confirmAppendedText(Files& files, int number) {
  appendChannel(files, number).append.provisional = false;
}

bool takeBackAppendedText(Files& files, int number) {
  Channel& channel = appendChannel(files, number);
  if (channel.device) return true;
  // Text another process appended after the new text stays, and so does the
  // new text then.
  const bool alone = lengthOf(files, channel) == channel.append.start + channel.append.written;
  channel.append.provisional = true;
  closeChannel(files, number);
  return alone;
}

LogMark markLog(Files& files, int number, std::int64_t pairStart) {
  Channel& channel = readBackChannel(files, number);
  LogMark mark;
  mark.pairStart = pairStart;
  if (channel.device) return mark;
  mark.length = lengthOf(files, channel);
  const std::int64_t block = blockOf(pairStart);
  if (block > 0) mark.firstBlock = bytesAt(files, channel, 0, diskBufferSize);
  if (pairStart > block)
    mark.blockBefore = bytesAt(files, channel, block, static_cast<std::size_t>(pairStart - block));
  return mark;
}

bool resumeReading(Files& files, int number, std::int64_t offset) {
  Channel& channel = readBackChannel(files, number);
  const std::int64_t block = blockOf(offset);
  seekTo(files, channel, block);
  channel.read = ReadState{};
  channel.read.bufferOffset = block;
  if (offset == block) return true;
  const auto skip = static_cast<std::uint16_t>(offset - block);
  if (!refillBuffer(files, channel)) return false;
  if (channel.read.readCount < skip) {
    channel.read.readPos = channel.read.readCount;
    channel.read.moreData = false;
    return false;
  }
  channel.read.readPos = skip;
  return true;
}

bool resumeAtMark(Files& files, int number, const LogMark& mark) {
  Channel& channel = readBackChannel(files, number);
  if (channel.device) return false;
  const std::int64_t block = blockOf(mark.pairStart);
  const auto skip = static_cast<std::uint16_t>(mark.pairStart - block);
  bool same = lengthOf(files, channel) >= mark.length;
  if (same && block > 0)
    same = bytesAt(files, channel, 0, mark.firstBlock.size()) == mark.firstBlock;
  if (same) {
    // The block that holds the mark is read whole, from its start, as the
    // scan from the start reads it; the bytes before the mark must be the
    // ones the scan read there.
    resumeReading(files, number, block);
    if (skip == 0) return true;
    if (mark.blockBefore.size() == skip && refillBuffer(files, channel) &&
        bufferStartsWith(channel, mark.blockBefore)) {
      channel.read.readPos = skip;
      return true;
    }
  }
  resumeReading(files, number, 0);
  return false;
}

}  // namespace tavik
