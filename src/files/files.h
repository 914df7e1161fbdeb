// Sequential text files: the channel table and the operations on it.
//
// Files is the state of the file subsystem for one run: the host it reaches
// the operating system through, the open channels, the print statement in
// progress, and a scratch string that line and item input collect into (it
// keeps its capacity from one call to the next).
//
// It also says what memory that runs out means: the allocator raises
// allocationError (see Run), which is 14 "Out of string space" except while a
// channel record is made.  openingFile is a file the operating system has
// opened before it has a record; the end of the run closes it with the rest.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/channel.h"
#include "host/file_system.h"
#include "runtime/run_time_error.h"

namespace tavik {

struct Files {
  explicit Files(FileSystem& h) : host(h) {}
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  FileSystem& host;
  ChannelTable channels;
  Channel* printTarget = nullptr;
  std::string scratch;
  std::uint8_t allocationError = outOfStringSpace;
  FileHandle openingFile = noFile;
};

// How long a run waits for another run that holds a file it locks.
inline constexpr std::chrono::milliseconds lockBound{10'000};

// Opens `name` on channel `number` in `mode`, or raises.  After any error the
// table is as it was, except after a refused move of the file position, when
// the new channel stays open.
void openChannel(Files& files, std::string_view name, int number, ChannelMode mode);

// Closes the channel if it is open; a number with no open channel is skipped.
// A failure while closing removes the channel first and then raises.
void closeChannel(Files& files, int number);

// Closes every open channel, the one opened first first, after a file opened
// without a record yet.  An error raised on one channel is raised after that
// channel is removed, leaving the rest open: the end of the run, which the
// raise runs, closes them.
void closeAllChannels(Files& files);

inline Channel* findChannel(const Files& files, int number) {
  return files.channels.find(number);
}

// Locks the file of an open disk channel (see FileSystem::lock) within lockBound;
// raises 70 when another run holds it longer.  A device is not locked.
void lockChannel(Files& files, int number, LockMode mode);

// Writes out and commits what an open Append channel holds: from then on the
// file reads, through the same open file, as it will after the close (the
// open cut it at its mark, if any).  The channel stays open, and its lock
// with it.  A provisional text is taken back when the channel closes, by
// any end of the run, unless confirmAppendedText came first.
void settleAppendedText(Files& files, int number, bool provisional);
void confirmAppendedText(Files& files, int number);
// Takes the new text of an Append channel back at once, puts back what
// positioning cut at the mark, and closes the channel: the file is as it was
// before the open.  False, with the text left where it is, when another
// writer appended after it.
bool takeBackAppendedText(Files& files, int number);

// Where an Append open starts writing: at the first end-of-file mark among
// the file's last appendWindow bytes, else at its end.  The window of a file
// of `length` bytes starts at appendWindowStart(length).
inline constexpr std::int64_t appendWindow = 128;
constexpr std::int64_t appendWindowStart(std::int64_t length) {
  return length >= appendWindow ? length - appendWindow : 0;
}

// Opens channel `number` for Input on the file of the open channel `owner`,
// reading through the same open file (never the name again); it reads
// nothing until resumeReading places it.  Closing it leaves the file open.
void openReadBack(Files& files, int owner, int number);

// Where the log scan of a channel can be taken up again without reading the
// log from its start: the start of the last pair read, with the bytes whose
// change would make that place a different one.
struct LogMark {
  std::int64_t length = 0;     // the file's length when marked
  std::int64_t pairStart = 0;  // the offset of the last pair, 0 before any
  std::string firstBlock;      // the file's first block, when pairStart lies past it
  std::string blockBefore;     // the bytes of pairStart's block before it
};
LogMark markLog(Files& files, int number, std::int64_t pairStart);

// Places a channel that has read nothing yet at `offset`, a place where the
// statements would begin a pair: the block that holds it is read as reading
// from the start reads it, and its bytes before `offset` are passed over.
// False, with the channel at the end of the data, when the file ends before
// `offset`.
bool resumeReading(Files& files, int number, std::int64_t offset);

// Places a channel that has read nothing yet where `mark` says, or at the
// start of the file when the file has shrunk since, or its first block or
// the bytes before the mark in its block have changed; true in the first
// case.
bool resumeAtMark(Files& files, int number, const LogMark& mark);

// Hands the bytes waiting in the channel's buffer to the operating system:
// on a device, or the blocks of a disk file's statement, at once
// (writeOutText); on a disk file, a full buffer is kept with the statement's
// other blocks until the channel is settled or closed.
void flushWriteBuffer(Files& files, Channel& channel);
void writeOutText(Files& files, Channel& channel);

// Hands what an Append channel on a disk file has written to the disk (see
// FileSystem::commit); a failure takes the text back and raises its error.
void commitWrittenText(Files& files, Channel& channel);

// What an operating-system call was doing when it was refused.
enum class Operation : std::uint8_t {
  openInput,
  openAppend,
  create,
  read,
  write,
  close,
  seek,
  setLength,
  rawTransfer,
};

// The error number for a refused call: the one place where the host's
// conditions become the system's numbered errors.
std::uint8_t errorFor(Fault fault, Operation op, bool device);

}  // namespace tavik
