#include "files/input/input.h"

#include <array>
#include <initializer_list>

#include "files/input/pair_scan.h"
#include "runtime/run_time_error.h"

namespace tavik {

namespace {

constexpr unsigned char CR = 0x0D, LF = 0x0A, NUL = 0x00, SP = 0x20, TAB = 0x09, QT = 0x22;

// Bytes that stop a run of ordinary bytes in a line, an unquoted item and a
// quoted item.  The end-of-file mark stops every run so that readByte decides
// what it means on the channel.
struct ByteSet {
  std::array<bool, 256> stops{};
};

constexpr ByteSet byteSet(std::initializer_list<unsigned char> bytes) {
  ByteSet set{};
  for (unsigned char b : bytes) set.stops[b] = true;
  set.stops[endOfFileMark] = true;
  return set;
}

constexpr ByteSet lineStops = byteSet({CR, LF, NUL});
constexpr ByteSet unquotedStops = byteSet({CR, LF, NUL, ','});
constexpr ByteSet quotedStops = byteSet({QT, NUL});

// Room for `extra` more bytes of a line or an item.  A text that outgrows
// the disk buffer gets the room of the longest text allowed at once: a string
// that doubles as it grows would at last ask for twice that while still
// holding its old block, more than a small memory (a 64 KB data segment) has.
void makeRoom(std::string& text, std::size_t extra) {
  const std::size_t needed = text.size() + extra;
  if (needed > text.capacity() && needed > diskBufferSize) text.reserve(maxTextLength);
}

void append(std::string& text, unsigned char b) {
  makeRoom(text, 1);
  text.push_back(static_cast<char>(b));
  if (text.size() >= maxTextLength) raiseError(illegalFunctionCall);
}

// Appends the ordinary bytes waiting in the buffer, up to the next byte in
// `set` or the end of the buffer.  Never calls the operating system; the
// caller's next readByte takes the byte that stopped the run.
void appendRun(Channel& channel, const ByteSet& set, std::string& text) {
  const unsigned char* const data = channel.buffer.data();
  std::size_t pos = channel.read.readPos;
  while (pos < channel.read.readCount && !set.stops[data[pos]]) ++pos;
  if (pos == channel.read.readPos) return;
  // A run that reaches the limit is kept only up to it: the text is then
  // refused, and its room never has to grow past the limit.
  const std::size_t n = pos - channel.read.readPos;
  const std::size_t kept = std::min(n, maxTextLength - text.size());
  makeRoom(text, kept);
  text.append(reinterpret_cast<const char*>(data + channel.read.readPos), kept);
  channel.read.readPos = static_cast<std::uint16_t>(pos);
  if (kept < n || text.size() >= maxTextLength) raiseError(illegalFunctionCall);
}

// An unquoted item from the byte in hand on.
ItemEnd collectUnquoted(Files& files, Channel& channel, std::string& raw, int b) {
  for (;;) {
    if (b == CR) {
      consumeLineEnd(files, channel);
      return ItemEnd::separator;
    }
    if (b == LF) {
      // LFs, and a CR right after them, are dropped.
      do b = readByte(files, channel);
      while (b == LF);
      if (b == endOfData) return ItemEnd::afterLineFeed;
      if (b == CR) b = readByte(files, channel);
      if (b == endOfData) return ItemEnd::dataEnded;
      continue;
    }
    if (b == ',') return ItemEnd::separator;
    if (b != NUL) append(raw, static_cast<unsigned char>(b));
    appendRun(channel, unquotedStops, raw);
    b = readByte(files, channel);
    if (b == endOfData) return ItemEnd::dataEnded;
  }
}

// A quoted item after its opening quote, and what follows its closing quote.
ItemEnd collectQuoted(Files& files, Channel& channel, std::string& raw) {
  for (;;) {
    appendRun(channel, quotedStops, raw);
    const int b = readByte(files, channel);
    if (b == endOfData) return ItemEnd::openQuote;
    if (b == QT) break;
    if (b != NUL) append(raw, static_cast<unsigned char>(b));
  }
  for (;;) {
    const int b = readByte(files, channel);
    if (b == endOfData) return ItemEnd::dataEnded;
    if (b == ',') return ItemEnd::separator;
    if (b == SP) continue;
    if (b == CR) {
      consumeLineEnd(files, channel);
    } else {
      unreadByte(channel);
    }
    return ItemEnd::separator;
  }
}

}  // namespace

bool refillBuffer(Files& files, Channel& channel) {
  // A channel read in pairs may have its next bytes, or its next read, from
  // the pass; `at` is the file offset of the bytes the fill brings.
  std::int64_t at = channel.read.bufferOffset + channel.read.readCount;
  const TransferResult r =
      channel.pairScan == nullptr
          ? files.host.read(channel.file, channel.buffer.data(), channel.bufferSize)
          : fillAfterPass(files, channel, at);
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::read, channel.device));
  if (r.count == 0) {
    channel.read.moreData = false;
    return false;
  }
  channel.read.bufferOffset = at;
  channel.read.readCount = static_cast<std::uint16_t>(r.count);
  channel.read.readPos = 0;
  return true;
}

void consumeLineEnd(Files& files, Channel& channel) {
  const int b = readByte(files, channel);
  if (b != endOfData && b != LF) unreadByte(channel);
}

Channel& findInputChannel(Files& files, int number) {
  Channel* channel = findChannel(files, number);
  if (!channel) raiseError(badFileNameOrNumber);
  if (channel->mode == ChannelMode::Append) raiseError(inputPastEndOfFile);
  return *channel;
}

void readLine(Files& files, int number, std::string& line) {
  Channel& channel = findInputChannel(files, number);
  std::string& raw = files.scratch;
  raw.clear();
  int b = readByte(files, channel);
  if (b == endOfData) raiseError(inputPastEndOfFile);
  for (;;) {
    if (b == CR) {
      consumeLineEnd(files, channel);
      break;
    }
    if (b == LF) {
      // An LF is data, and so is a CR right after a run of them.
      do {
        append(raw, LF);
        b = readByte(files, channel);
      } while (b == LF);
      if (b == CR) {
        append(raw, CR);
        b = readByte(files, channel);
      }
      if (b == endOfData) break;
      continue;
    }
    if (b != NUL) append(raw, static_cast<unsigned char>(b));
    appendRun(channel, lineStops, raw);
    b = readByte(files, channel);
    if (b == endOfData) break;
  }
  line.assign(raw);
}

std::int16_t endOfFile(Files& files, int number) {
  Channel* channel = findChannel(files, number);
  if (!channel) raiseError(badFileNameOrNumber);
  if (channel->mode == ChannelMode::Append) raiseError(badFileMode);
  // On a channel read in pairs, the pairs that cannot be the last go by a
  // buffer at a time; the test then looks at what is left.
  std::int64_t readOn = 0;
  if (channel->pairScan != nullptr && channel->pairScan->mode == PairScan::Mode::ready &&
      channel->read.moreData && passPairs(files, *channel, readOn)) {
    // The pass took the buffer's bytes: the next fill brings what follows.
    channel->read.bufferOffset = readOn;
    channel->read.readCount = 0;
    channel->read.readPos = 0;
  }
  if (readByte(files, *channel) == endOfData) return -1;
  unreadByte(*channel);
  return 0;
}

ItemEnd collectItemText(Files& files, Channel& channel, std::string& raw) {
  raw.clear();
  int b = readByte(files, channel);
  while (b == SP) b = readByte(files, channel);
  if (b == endOfData) return ItemEnd::none;
  if (b == QT) {
    append(raw, QT);
    return collectQuoted(files, channel, raw);
  }
  return collectUnquoted(files, channel, raw, b);
}

ItemEnd collectText(Files& files, Channel& channel, std::string& raw) {
  const ItemEnd end = collectItemText(files, channel, raw);
  if (end == ItemEnd::none) raiseError(inputPastEndOfFile);
  return end;
}

std::string_view extractItem(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size() && (raw[i] == SP || raw[i] == TAB)) ++i;
  if (i < raw.size() && raw[i] == QT) {
    const std::size_t close = raw.find(QT, i + 1);
    return raw.substr(i + 1, close == std::string_view::npos ? close : close - i - 1);
  }
  std::size_t end = raw.size();
  while (end > i && raw[end - 1] == SP) --end;
  return raw.substr(i, end - i);
}

void readItem(Files& files, int number, std::string& item) {
  Channel& channel = findInputChannel(files, number);
  collectText(files, channel, files.scratch);
  item.assign(extractItem(files.scratch));
}

}  // namespace tavik
