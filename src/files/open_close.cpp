// Opening and closing channels, Append positioning and the buffer write-out.
#include <cstring>
#include <memory>

#include "files/file_name.h"
#include "files/files.h"
#include "files/input/input.h"
#include "runtime/run_time_error.h"

namespace tavik {

namespace {

// The device's own open.  The devices are not available on this system, so
// an accepted name still fails, with 68.
[[noreturn]] void openDeviceName(DeviceName device, ChannelMode mode) {
  if (device == DeviceName::pipe) raiseError(deviceUnavailable);
  const bool accepted = device == DeviceName::com1 || device == DeviceName::com2 ||
                        (mode == ChannelMode::Input && device == DeviceName::kybd);
  raiseError(accepted ? deviceUnavailable : badFileMode);
}

// Opens the file itself: Input for reading; Append for reading and writing,
// creating it when missing.
FileHandle openFile(Host& host, const ResolvedName& name, ChannelMode mode) {
  if (mode == ChannelMode::Input) {
    const OpenResult r = host.openRead(name);
    if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::openInput, false));
    return r.file;
  }
  OpenResult r = host.openReadWrite(name);
  if (r.fault == Fault::notFound) {
    const Fault created = host.create(name);
    if (created != Fault::none) raiseError(errorFor(created, Operation::create, false));
    r = host.openReadWrite(name);
  }
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::openAppend, false));
  return r.file;
}

// Closes the host file and the record, keeping the first error met.
std::uint8_t releaseChannel(Files& files, Channel& channel, std::uint8_t error) {
  if (!channel.device && channel.mode == ChannelMode::Append) {
    // New text that started at an end-of-file mark inside the file ends the
    // file: the bytes that stood after the mark are not text.
    if (channel.startedAtMark && channel.wroteAny && channel.writePos < channel.originalLength) {
      const Fault f = files.host.setLength(channel.file, channel.writePos);
      if (f != Fault::none && error == 0) error = errorFor(f, Operation::setLength, false);
    }
    files.host.unlock(channel.file);
  }
  const Fault closed = files.host.close(channel.file);
  if (closed != Fault::none && error == 0)
    error = errorFor(closed, Operation::close, channel.device);
  if (files.printTarget == &channel) files.printTarget = nullptr;
  files.channels.remove(channel);
  return error;
}

// Closes a channel whose open failed part way: no error of its own.
[[noreturn]] void abandonOpen(Files& files, Channel& channel, std::uint8_t error) {
  releaseChannel(files, channel, error);
  raiseError(error);
}

// A refused move of the position is 63, unless the hardware failed.
void moveTo(Host& host, Channel& channel, std::int64_t offset) {
  const Fault f = host.seek(channel.file, offset).fault;
  if (f != Fault::none) raiseError(errorFor(f, Operation::seek, false));
}

// Positions a new Append channel on a disk file at the first end-of-file mark
// among the file's last 128 bytes, or at its end.  The window is read through
// the channel's buffer in the reader's blocks, stopping at the first mark.
void positionForAppend(Files& files, Channel& channel) {
  Host& host = files.host;
  const PositionResult end = host.seekEnd(channel.file);
  if (end.fault != Fault::none) raiseError(errorFor(end.fault, Operation::seek, false));
  channel.originalLength = end.value;
  std::int64_t start = end.value;
  if (end.value > 0) {
    const std::int64_t window = end.value >= 128 ? end.value - 128 : 0;
    moveTo(host, channel, window);
    std::int64_t offset = window;
    for (;;) {
      const TransferResult r = host.read(channel.file, channel.buffer.data(), channel.bufferSize);
      if (r.fault != Fault::none) {
        abandonOpen(files, channel, errorFor(r.fault, Operation::read, false));
      }
      if (r.count == 0) break;
      const void* mark = std::memchr(channel.buffer.data(), endOfFileMark, r.count);
      if (mark) {
        channel.startedAtMark = true;
        start = offset + (static_cast<const unsigned char*>(mark) - channel.buffer.data());
        break;
      }
      offset += static_cast<std::int64_t>(r.count);
    }
    moveTo(host, channel, start);
  }
  channel.writePos = start;
  channel.bufferedCount = 0;
}

// Hands the buffer to the host.  Gives the error of a refused write, 0 after
// a complete one; a short write is left for the caller (count < n).
struct WriteOut {
  std::uint8_t error = 0;
  bool shortWrite = false;
};

WriteOut writeOut(Files& files, Channel& channel) {
  const std::size_t n = channel.bufferedCount;
  channel.bufferedCount = 0;
  if (n == 0) return {};
  TransferResult r = files.host.write(channel.file, channel.buffer.data(), n);
  // A disk that is full refuses the write outright; that is a short write of
  // nothing.
  if (r.fault == Fault::noSpace) r = {0, Fault::none};
  if (r.fault != Fault::none) return {errorFor(r.fault, Operation::write, channel.device), false};
  channel.writePos += static_cast<std::int64_t>(r.count);
  if (r.count > 0) channel.wroteAny = true;
  if (r.count < n) return {channel.device ? deviceIoError : diskFull, true};
  return {};
}

// Makes the record of a file just opened and adds it to the table.  Memory
// that runs out on the way is 7 "Out of memory": the allocator raises what
// allocationError says (memoryRanOut), and the file, held by no record yet,
// is closed by the end of the run that the raise runs.
Channel& addRecord(Files& files, FileHandle file) {
  files.openingFile = file;
  files.allocationError = outOfMemory;
  auto channel = std::make_unique<Channel>();
  channel->file = file;
  Channel& c = *channel;
  files.channels.add(std::move(channel));
  files.allocationError = outOfStringSpace;
  files.openingFile = noFile;
  return c;
}

}  // namespace

void openChannel(Files& files, std::string_view name, int number, ChannelMode mode) {
  if (name.empty()) raiseError(badFileNameOrNumber);
  const DeviceName device = deviceNameOf(name);
  ResolvedName resolved;
  if (device == DeviceName::none) resolved = resolveFileName(files.host, name);
  if (number < 1 || number > 255) raiseError(badFileNameOrNumber);
  if (files.channels.find(number)) raiseError(fileAlreadyOpen);
  if (device != DeviceName::none) openDeviceName(device, mode);
  if (mode == ChannelMode::Append) {
    for (const auto& c : files.channels) {
      if (c->resolvedName == resolved.text) raiseError(fileAlreadyOpen);
    }
  }

  const FileHandle file = openFile(files.host, resolved, mode);
  Channel& c = addRecord(files, file);
  c.number = static_cast<std::uint8_t>(number);
  c.mode = mode;
  c.resolvedName = std::move(resolved.text);

  if (files.host.isCharacterDevice(c.file)) {
    c.device = true;
    c.bufferSize = deviceBufferSize;
    const Fault raw = files.host.setRawTransfer(c.file);
    if (raw != Fault::none) abandonOpen(files, c, errorFor(raw, Operation::rawTransfer, true));
    return;
  }
  if (mode == ChannelMode::Append) {
    // Another run appending to the same file waits here until this one has
    // closed it, so that two runs never position at the same end.
    const Fault locked = files.host.lock(c.file, LockMode::exclusive, lockBound);
    if (locked != Fault::none)
      abandonOpen(files, c, errorFor(locked, Operation::openAppend, false));
    positionForAppend(files, c);
  }
}

void flushWriteBuffer(Files& files, Channel& channel) {
  const WriteOut w = writeOut(files, channel);
  if (w.error == 0) return;
  // After a refused write the block is lost and the channel stays open; after
  // a short write it is closed first.
  if (w.shortWrite) releaseChannel(files, channel, w.error);
  raiseError(w.error);
}

void closeChannel(Files& files, int number) {
  Channel* channel = files.channels.find(number);
  if (!channel) return;
  std::uint8_t error = 0;
  if (channel->mode == ChannelMode::Append && !channel->device) {
    error = writeOut(files, *channel).error;
  }
  error = releaseChannel(files, *channel, error);
  if (error != 0) raiseError(error);
}

void closeAllChannels(Files& files) {
  if (files.openingFile != noFile) {
    const FileHandle file = files.openingFile;
    files.openingFile = noFile;
    files.host.close(file);
  }
  while (Channel* c = files.channels.first()) closeChannel(files, c->number);
}

}  // namespace tavik
