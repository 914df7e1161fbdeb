#include "files/input/input.h"

#include <array>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "runtime/run_time_error.h"

namespace tavik {

namespace {

constexpr unsigned char CR = 0x0D, LF = 0x0A, NUL = 0x00, SP = 0x20, TAB = 0x09, QT = 0x22;

// Bytes that stop a run of ordinary bytes in a line, an unquoted item and a
// quoted item.  The end-of-file mark stops every run so that readByte decides
// what it means on the channel.
struct ByteSet {
  std::array<bool, 256> stops{};
  // The stop bytes, the last repeated to fill all five places.
  std::array<unsigned char, 5> bytes{};
};

constexpr ByteSet byteSet(std::initializer_list<unsigned char> bytes) {
  ByteSet set{};
  std::size_t count = 0;
  for (unsigned char b : bytes) set.bytes[count++] = b;
  while (count < set.bytes.size()) set.bytes[count++] = endOfFileMark;
  for (unsigned char b : set.bytes) set.stops[b] = true;
  return set;
}

constexpr ByteSet lineStops = byteSet({CR, LF, NUL});
constexpr ByteSet unquotedStops = byteSet({CR, LF, NUL, ','});
constexpr ByteSet quotedStops = byteSet({QT, NUL});

// The index of the first byte of data[pos, end) in `set`, or end.  `data` is
// a disk channel's buffer; where the processor has 16-byte vectors, the search
// looks at 16 bytes at a time (an item of a log usually ends within the first
// 16), as long as they lie inside the buffer.
template <const ByteSet& set>
std::size_t findStop(const unsigned char* data, std::size_t pos, std::size_t end) {
#if defined(__SSE2__) || defined(_M_X64)
  const auto stopVector = [](std::size_t i) {
    return _mm_set1_epi8(static_cast<char>(set.bytes[i]));
  };
  for (; pos < end && pos + 16 <= diskBufferSize; pos += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, stopVector(0)), _mm_cmpeq_epi8(block, stopVector(1))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, stopVector(2)),
                                  _mm_cmpeq_epi8(block, stopVector(3))),
                     _mm_cmpeq_epi8(block, stopVector(4))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) {
      // Bytes past `end` are left over from an earlier read.
      const std::size_t stop = pos + static_cast<std::size_t>(std::countr_zero(mask));
      return stop < end ? stop : end;
    }
  }
  if (pos >= end) return end;
#endif
  while (pos < end && !set.stops[data[pos]]) ++pos;
  return pos;
}

void append(std::string& text, unsigned char b) {
  text.push_back(static_cast<char>(b));
  if (text.size() >= maxTextLength) raiseError(illegalFunctionCall);
}

// Appends the ordinary bytes waiting in the buffer, up to the next byte in
// `stops` or the end of the buffer.  Never calls the operating system; the
// caller's next readByte takes the byte that stopped the run.
template <const ByteSet& stops>
void appendRun(Channel& channel, std::string& text) {
  const unsigned char* const data = channel.buffer.data();
  const std::size_t pos = findStop<stops>(data, channel.readPos, channel.readCount);
  if (pos == channel.readPos) return;
  text.append(reinterpret_cast<const char*>(data + channel.readPos), pos - channel.readPos);
  channel.readPos = static_cast<std::uint16_t>(pos);
  if (text.size() >= maxTextLength) raiseError(illegalFunctionCall);
}

// The next item, taken straight from the buffer when the whole item and the
// bytes that end it are there and it holds none of LF, NUL or the end-of-file
// mark: the usual item of a log.  Moves readPos past what collectText would
// consume and gives true; gives false, changing nothing, for anything else,
// which collectText then reads byte by byte.
bool itemInBuffer(Channel& channel, std::string_view& item) {
  if (!channel.moreData || channel.device) return false;
  const unsigned char* const data = channel.buffer.data();
  const char* const text = reinterpret_cast<const char*>(data);
  const std::size_t end = channel.readCount;
  std::size_t pos = channel.readPos;
  while (pos < end && data[pos] == SP) ++pos;
  if (pos == end) return false;
  const std::size_t start = pos;
  std::size_t stop;
  if (data[start] == QT) {
    stop = findStop<quotedStops>(data, start + 1, end);
    if (stop == end || data[stop] != QT) return false;
    pos = stop + 1;
    while (pos < end && data[pos] == SP) ++pos;
    if (pos == end || data[pos] == endOfFileMark) return false;
    item = {text + start + 1, stop - start - 1};
    // A byte other than a comma or CR begins the next item and stays.
    if (data[pos] != ',' && data[pos] != CR) {
      channel.readPos = static_cast<std::uint16_t>(pos);
      return true;
    }
  } else {
    stop = findStop<unquotedStops>(data, start, end);
    if (stop == end || (data[stop] != ',' && data[stop] != CR)) return false;
    pos = stop;
    if (data[start] == TAB) {
      item = extractItem({text + start, stop - start});
    } else {
      std::size_t last = stop;
      while (last > start && data[last - 1] == SP) --last;
      item = {text + start, last - start};
    }
  }
  // pos is at the comma or CR that ends the item; an LF after a CR belongs to
  // the line end, and must be seen here, not read by a refill.
  if (data[pos] == CR) {
    if (pos + 1 == end) return false;
    if (data[pos + 1] == LF) ++pos;
  }
  channel.readPos = static_cast<std::uint16_t>(pos + 1);
  return true;
}

// Stores an item that lies in the channel's buffer.  A short one is copied as
// a whole 16-byte block and then cut to its length: a copy of one fixed size
// costs the same for every item, where a copy of the exact length branches
// on it (and the lengths of names vary from item to item).
void storeFromBuffer(const Channel& channel, std::string_view found, std::string& item) {
  constexpr std::size_t block = 16;
  const auto offset =
      static_cast<std::size_t>(found.data() - reinterpret_cast<const char*>(channel.buffer.data()));
  if (found.size() <= block && offset + block <= channel.buffer.size()) {
    item.clear();
    item.append(found.data(), block);
    item.resize(found.size());
  } else {
    item.assign(found);
  }
}

// Runs one input statement's collecting and storing; memory that runs out on
// the way is out of string space.
template <typename Collect>
void guardStringSpace(Collect collect) {
  try {
    collect();
  } catch (const std::bad_alloc&) {
    raiseError(outOfStringSpace);
  }
}

// An unquoted item from the byte in hand on.
void collectUnquoted(Files& files, Channel& channel, std::string& raw, int b) {
  for (;;) {
    if (b == CR) {
      consumeLineEnd(files, channel);
      return;
    }
    if (b == LF) {
      // LFs, and a CR right after them, are dropped.
      do b = readByte(files, channel);
      while (b == LF);
      if (b == CR) b = readByte(files, channel);
      if (b == endOfData) return;
      continue;
    }
    if (b == ',') return;
    if (b != NUL) append(raw, static_cast<unsigned char>(b));
    appendRun<unquotedStops>(channel, raw);
    b = readByte(files, channel);
    if (b == endOfData) return;
  }
}

// A quoted item after its opening quote, and what follows its closing quote.
void collectQuoted(Files& files, Channel& channel, std::string& raw) {
  for (;;) {
    appendRun<quotedStops>(channel, raw);
    const int b = readByte(files, channel);
    if (b == endOfData) return;
    if (b == QT) break;
    if (b != NUL) append(raw, static_cast<unsigned char>(b));
  }
  for (;;) {
    const int b = readByte(files, channel);
    if (b == endOfData || b == ',') return;
    if (b == SP) continue;
    if (b == CR) {
      consumeLineEnd(files, channel);
    } else {
      unreadByte(channel);
    }
    return;
  }
}

}  // namespace

bool refillBuffer(Files& files, Channel& channel) {
  const TransferResult r = files.host.read(channel.file, channel.buffer.data(), channel.bufferSize);
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::read, channel.device));
  if (r.count == 0) {
    channel.moreData = false;
    return false;
  }
  channel.readCount = static_cast<std::uint16_t>(r.count);
  channel.readPos = 0;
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
  guardStringSpace([&] {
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
      appendRun<lineStops>(channel, raw);
      b = readByte(files, channel);
      if (b == endOfData) break;
    }
    line.assign(raw);
  });
}

std::int16_t endOfFile(Files& files, int number) {
  Channel* channel = findChannel(files, number);
  if (!channel) raiseError(badFileNameOrNumber);
  if (channel->mode == ChannelMode::Append) raiseError(badFileMode);
  if (readByte(files, *channel) == endOfData) return -1;
  unreadByte(*channel);
  return 0;
}

void collectText(Files& files, Channel& channel, std::string& raw) {
  raw.clear();
  int b = readByte(files, channel);
  while (b == SP) b = readByte(files, channel);
  if (b == endOfData) raiseError(inputPastEndOfFile);
  if (b == QT) {
    append(raw, QT);
    collectQuoted(files, channel, raw);
  } else {
    collectUnquoted(files, channel, raw, b);
  }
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
  guardStringSpace([&] {
    std::string_view found;
    if (itemInBuffer(channel, found)) {
      storeFromBuffer(channel, found, item);
      return;
    }
    collectText(files, channel, files.scratch);
    item.assign(extractItem(files.scratch));
  });
}

}  // namespace tavik
