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
// file reads, through any later open of it, as it will after the close (the
// open cut it at its mark, if any).  The channel stays open, and its lock
// with it.
void settleAppendedText(Files& files, int number);

// Where an Append open starts writing: at the first end-of-file mark among
// the file's last appendWindow bytes, else at its end.  The window of a file
// of `length` bytes starts at appendWindowStart(length).
inline constexpr std::int64_t appendWindow = 128;
constexpr std::int64_t appendWindowStart(std::int64_t length) {
  return length >= appendWindow ? length - appendWindow : 0;
}

// Up to `count` bytes of the file just before where an open Append channel,
// with nothing written yet, will write; fewer at the start of the file.
std::string textBeforeAppend(Files& files, int number, std::size_t count);

// Hands the bytes waiting in the channel's buffer to the operating system.
void flushWriteBuffer(Files& files, Channel& channel);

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
