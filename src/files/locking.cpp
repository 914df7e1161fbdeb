// Locks that order the runs which share a file, and the step that lets a run
// read back what it appended while it still holds the file.
#include <algorithm>

#include "files/files.h"
#include "runtime/run_time_error.h"

namespace tavik {

void lockChannel(Files& files, int number, LockMode mode) {
  Channel* channel = findChannel(files, number);
  if (!channel) raiseError(badFileNameOrNumber);
  if (channel->device) return;
  const Fault f = files.host.lock(channel->file, mode, lockBound);
  if (f != Fault::none) raiseError(errorFor(f, Operation::read, false));
}

void settleAppendedText(Files& files, int number) {
  Channel* channel = findChannel(files, number);
  if (!channel || channel->mode != ChannelMode::Append) raiseError(badFileNameOrNumber);
  // The open has cut the file at its mark already, so the text written out
  // ends the file.  Written out is not yet read back by another open on
  // every host: DOS gives a new open the length in the directory entry, which
  // the commit brings up to date.  The commit also makes the text durable
  // this early, and the close then has nothing left to commit.
  flushWriteBuffer(files, *channel);
  if (!channel->device) commitWrittenText(files, *channel);
}

std::string textBeforeAppend(Files& files, int number, std::size_t count) {
  Channel* channel = findChannel(files, number);
  if (!channel || channel->mode != ChannelMode::Append) raiseError(badFileNameOrNumber);
  const std::int64_t writePos = channel->append.start + channel->append.written;
  if (channel->device || writePos == 0) return {};
  FileSystem& host = files.host;
  const std::int64_t from = std::max<std::int64_t>(0, writePos - std::int64_t(count));
  Fault f = host.seek(channel->file, from).fault;
  if (f != Fault::none) raiseError(errorFor(f, Operation::seek, false));
  std::string text(static_cast<std::size_t>(writePos - from), '\0');
  const TransferResult r =
      host.read(channel->file, reinterpret_cast<unsigned char*>(text.data()), text.size());
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::read, false));
  text.resize(r.count);
  f = host.seek(channel->file, writePos).fault;
  if (f != Fault::none) raiseError(errorFor(f, Operation::seek, false));
  return text;
}

}  // namespace tavik
