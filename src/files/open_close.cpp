// Opening and closing channels, Append positioning and the buffer write-out.
#include <cstring>
#include <memory>

#include "files/file_name.h"
#include "files/files.h"
#include "files/input/input.h"
#include "runtime/run_time_error.h"

namespace tavik {

namespace {

// The device's own open.  PIPE is never there and a device the mode does
// not accept is a bad file mode; the others open through the host, and on a
// system without such devices they are not there to be had: 68 "Device
// unavailable".
FileHandle openDeviceName(FileSystem& host, DeviceName device, ChannelMode mode) {
  if (device == DeviceName::pipe) raiseError(deviceUnavailable);
  const bool append = mode == ChannelMode::Append;
  Device target = Device::keyboard;
  if (device == DeviceName::com1) {
    target = Device::serial1;
  } else if (device == DeviceName::com2) {
    target = Device::serial2;
  } else if (device != DeviceName::kybd || append) {
    raiseError(badFileMode);
  }
  Devices* devices = host.devices();
  const OpenResult r =
      devices ? devices->openDevice(target, append) : OpenResult{noFile, Fault::unknownUnit};
  if (r.fault == Fault::none) return r.file;
  // A hardware failure takes its own row; any other refusal means the
  // device is not there to be had.
  if (isHardwareFault(r.fault)) raiseError(errorFor(r.fault, Operation::openInput, true));
  raiseError(deviceUnavailable);
}

// Append: opens for reading and writing, creating the file when missing.  A
// missing file is looked up again and created under a lock on its directory,
// so that runs that race to create it under two spellings of one name make
// one file.  A host whose names have one spelling each has no such locks:
// the file is looked up again and created without one.
FileHandle openForAppend(FileSystem& host, const ResolvedName& name) {
  OpenResult r = host.openReadWrite(name);
  if (r.fault != Fault::notFound) {
    if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::openAppend, false));
    return r.file;
  }
  DirectoryLocks* locks = host.directoryLocks();
  OpenResult lock{};
  if (locks) lock = locks->lockDirectory(name, lockBound);
  if (lock.fault != Fault::none) raiseError(errorFor(lock.fault, Operation::create, false));
  const auto unlock = [&] {
    if (locks) locks->unlockDirectory(lock.file);
  };
  r = host.openReadWrite(name);
  if (r.fault == Fault::notFound) {
    const Fault created = host.create(name);
    if (created != Fault::none) {
      unlock();
      raiseError(errorFor(created, Operation::create, false));
    }
    r = host.openReadWrite(name);
  }
  unlock();
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::openAppend, false));
  return r.file;
}

// Opens the file itself: Input for reading, Append as above.
FileHandle openFile(FileSystem& host, const ResolvedName& name, ChannelMode mode) {
  if (mode == ChannelMode::Append) return openForAppend(host, name);
  const OpenResult r = host.openRead(name);
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::openInput, false));
  return r.file;
}

void takeBack(Files& files, Channel& channel);

// Closes the host file and the record, keeping the first error met.  A
// provisional text still in the file is taken back first; a borrowed file
// stays open for its owner.
std::uint8_t releaseChannel(Files& files, Channel& channel, std::uint8_t error) {
  if (channel.borrowedFile) {
    files.channels.remove(channel);
    return error;
  }
  if (!channel.device && channel.mode == ChannelMode::Append) {
    if (channel.append.provisional) takeBack(files, channel);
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
void moveTo(FileSystem& host, Channel& channel, std::int64_t offset) {
  const Fault f = host.seek(channel.file, offset).fault;
  if (f != Fault::none) raiseError(errorFor(f, Operation::seek, false));
}

// Positions a new Append channel on a disk file where an Append open starts
// writing (appendWindow, files.h).  The window is read through the channel's
// buffer in the reader's blocks; the first mark in it counts.
// New text that starts at a mark ends the file, so the mark and the bytes
// after it are cut before anything is written: a run that ends early, however
// it ends, never leaves them after a line of its own.  The start is then the
// end of the file, and every write goes to the end.  The cut bytes are kept,
// to be put back when the new text is taken back.
//
// A writer that does not take the lock may append while the window is read:
// the length is asked again right before the cut, and a file that has grown
// since is not cut at all (the bytes after the mark may then be another's):
// the text goes to its end, and the mark stays where it is.
void positionForAppend(Files& files, Channel& channel) {
  FileSystem& host = files.host;
  const PositionResult end = host.seekEnd(channel.file);
  if (end.fault != Fault::none) raiseError(errorFor(end.fault, Operation::seek, false));
  std::int64_t start = end.value;
  std::string& cut = channel.append.cutText;
  cut.clear();
  if (end.value > 0) {
    const std::int64_t window = appendWindowStart(end.value);
    moveTo(host, channel, window);
    std::int64_t offset = window;
    while (offset < end.value) {
      const TransferResult r = host.read(channel.file, channel.buffer.data(), channel.bufferSize);
      if (r.fault != Fault::none) {
        abandonOpen(files, channel, errorFor(r.fault, Operation::read, false));
      }
      if (r.count == 0) break;
      const char* const data = reinterpret_cast<const char*>(channel.buffer.data());
      const char* from = data;
      if (start == end.value) {
        from = static_cast<const char*>(std::memchr(data, endOfFileMark, r.count));
        if (from) start = offset + (from - data);
      }
      if (from) cut.append(from, data + r.count);
      offset += static_cast<std::int64_t>(r.count);
    }
  }
  if (start < end.value) {
    const PositionResult now = host.seekEnd(channel.file);
    if (now.fault != Fault::none) raiseError(errorFor(now.fault, Operation::seek, false));
    if (now.value == end.value) {
      const Fault f = host.setLength(channel.file, start);
      if (f != Fault::none) abandonOpen(files, channel, errorFor(f, Operation::setLength, false));
    } else {
      start = now.value;
      cut.clear();
    }
  }
  moveTo(host, channel, start);
  channel.append.start = start;
  channel.append.written = 0;
  channel.append.bufferedCount = 0;
  host.writeAtEnd(channel.file);
}

// Takes back the new text of a line that could not be written whole: the
// file is set back to where the text started.  Only when nothing but that
// text follows the start: a longer file means that another process appended
// meanwhile, and its bytes stay.  A take-back that fails leaves the file as
// the write left it; the error stays the write's.  A provisional text also
// gets back the bytes that positioning cut at the mark.
void takeBack(Files& files, Channel& channel) {
  FileSystem& host = files.host;
  const std::int64_t written = channel.append.written;
  const bool restore = channel.append.provisional && !channel.append.cutText.empty();
  channel.append.written = 0;
  channel.append.committed = 0;
  channel.append.provisional = false;
  if (written == 0 && !restore) return;
  const PositionResult end = host.seekEnd(channel.file);
  if (end.fault != Fault::none || end.value != channel.append.start + written) return;
  if (written > 0 && host.setLength(channel.file, channel.append.start) != Fault::none) return;
  host.seek(channel.file, channel.append.start);
  if (restore) {
    const std::string& cut = channel.append.cutText;
    host.write(channel.file, reinterpret_cast<const unsigned char*>(cut.data()), cut.size());
    host.commit(channel.file);
  }
}

// Hands the buffer to the host.  Gives the error of a refused write, 0 after
// a complete one; a short write is left for the caller (count < n).  On a
// disk file either failure takes the new text back first.
struct WriteOut {
  std::uint8_t error = 0;
  bool shortWrite = false;
};

WriteOut writeOut(Files& files, Channel& channel) {
  std::size_t n = channel.append.bufferedCount;
  channel.append.bufferedCount = 0;
  if (channel.device) {
    if (n == 0) return {};
    const TransferResult r = files.host.write(channel.file, channel.buffer.data(), n);
    if (r.fault != Fault::none) return {errorFor(r.fault, Operation::write, true), false};
    if (r.count < n) return {deviceIoError, true};
    return {};
  }
  // The blocks that waited go out with the buffer, as one write.
  const unsigned char* data = channel.buffer.data();
  std::string& pending = channel.append.pending;
  if (!pending.empty()) {
    pending.append(reinterpret_cast<const char*>(data), n);
    data = reinterpret_cast<const unsigned char*>(pending.data());
    n = pending.size();
  }
  // A short write goes on with the rest; the text stays in part only when
  // the system takes no more.  A disk that is full refuses the write
  // outright; that is a short write of nothing.
  std::size_t done = 0;
  Fault fault = Fault::none;
  while (done < n) {
    const TransferResult r = files.host.write(channel.file, data + done, n - done);
    if (r.fault != Fault::none) {
      if (r.fault != Fault::noSpace) fault = r.fault;
      break;
    }
    if (r.count == 0) break;
    done += r.count;
  }
  pending.clear();
  channel.append.written += static_cast<std::int64_t>(done);
  if (fault == Fault::none && done == n) return {};
  takeBack(files, channel);
  if (fault != Fault::none) return {errorFor(fault, Operation::write, false), false};
  return {diskFull, true};
}

// The new text of a disk file, written whole, is handed to the disk before
// the channel closes, once: text committed already is not committed again.
// A commit that fails takes the text back as a failed write does: a full
// disk is 61, any other failure the write's error.
std::uint8_t commitText(Files& files, Channel& channel) {
  if (channel.append.written == channel.append.committed) return 0;
  const Fault f = files.host.commit(channel.file);
  if (f == Fault::none) {
    channel.append.committed = channel.append.written;
    return 0;
  }
  takeBack(files, channel);
  if (f == Fault::noSpace) return diskFull;
  return errorFor(f, Operation::write, false);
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

// A channel on a character device moves bytes raw, one at a time.
void becomeDevice(Files& files, Channel& c) {
  c.device = true;
  c.bufferSize = deviceBufferSize;
  const Fault raw = files.host.setRawTransfer(c.file);
  if (raw != Fault::none) abandonOpen(files, c, errorFor(raw, Operation::rawTransfer, true));
}

// A channel on a device name: a character device with no name of its own in
// the table.
void openDeviceChannel(Files& files, DeviceName device, int number, ChannelMode mode) {
  const FileHandle file = openDeviceName(files.host, device, mode);
  Channel& c = addRecord(files, file);
  c.number = static_cast<std::uint8_t>(number);
  c.mode = mode;
  c.serialPort = device == DeviceName::com1 || device == DeviceName::com2;
  becomeDevice(files, c);
}

}  // namespace

void openChannel(Files& files, std::string_view name, int number, ChannelMode mode) {
  if (name.empty()) raiseError(badFileNameOrNumber);
  const DeviceName device = deviceNameOf(name);
  ResolvedName resolved;
  if (device == DeviceName::none) resolved = resolveFileName(files.host, name);
  if (number < 1 || number > 255) raiseError(badFileNameOrNumber);
  if (files.channels.find(number)) raiseError(fileAlreadyOpen);
  if (device != DeviceName::none) {
    openDeviceChannel(files, device, number, mode);
    return;
  }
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
    becomeDevice(files, c);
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

void openReadBack(Files& files, int owner, int number) {
  const Channel* const from = findChannel(files, owner);
  if (!from || number < 1 || number > 255) raiseError(badFileNameOrNumber);
  if (files.channels.find(number)) raiseError(fileAlreadyOpen);
  files.allocationError = outOfMemory;
  auto channel = std::make_unique<Channel>();
  files.allocationError = outOfStringSpace;
  channel->number = static_cast<std::uint8_t>(number);
  channel->file = from->file;
  channel->borrowedFile = true;
  channel->device = from->device;
  channel->bufferSize = from->bufferSize;
  files.channels.add(std::move(channel));
}

void flushWriteBuffer(Files& files, Channel& channel) {
  // A disk file gets a statement's text in one write, when the channel is
  // settled or closed: a full buffer joins the blocks that wait for it.
  if (!channel.device) {
    channel.append.pending.append(reinterpret_cast<const char*>(channel.buffer.data()),
                                  channel.append.bufferedCount);
    channel.append.bufferedCount = 0;
    return;
  }
  writeOutText(files, channel);
}

void writeOutText(Files& files, Channel& channel) {
  const WriteOut w = writeOut(files, channel);
  if (w.error == 0) return;
  // After a refused write the block is lost and the channel stays open; after
  // a short write it is closed first.
  if (w.shortWrite) releaseChannel(files, channel, w.error);
  raiseError(w.error);
}

void commitWrittenText(Files& files, Channel& channel) {
  const std::uint8_t error = commitText(files, channel);
  if (error != 0) raiseError(error);
}

void closeChannel(Files& files, int number) {
  Channel* channel = files.channels.find(number);
  if (!channel) return;
  std::uint8_t error = 0;
  const bool wasInput = channel->mode == ChannelMode::Input;
  if (channel->mode == ChannelMode::Append && !channel->device) {
    error = writeOut(files, *channel).error;
    if (error == 0) error = commitText(files, *channel);
  }
  error = releaseChannel(files, *channel, error);
  // A text longer than a buffer is collected into room for the longest text
  // allowed; the room goes back with the channel it was read from, so that
  // the line printed afterwards has it (on DOS it is most of the memory).
  if (wasInput && files.scratch.capacity() > diskBufferSize) std::string().swap(files.scratch);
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
