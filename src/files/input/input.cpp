#include "files/input/input.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

// Where the bytes with a role in items stand among 16 bytes, one bit a byte.
struct BlockBits {
  std::uint64_t cr, lf, comma, other;  // other: quote, NUL, 0x1A
};

BlockBits classify(const unsigned char* bytes) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const auto is = [&](unsigned char b) {
    return _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(b)));
  };
  const auto bits = [](__m128i hits) -> std::uint64_t {
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  return {bits(is(CR)), bits(is(LF)), bits(is(',')),
          bits(_mm_or_si128(_mm_or_si128(is(QT), is(NUL)), is(endOfFileMark)))};
#else
  BlockBits r{};
  for (std::size_t i = 0; i < 16; ++i) {
    const unsigned char b = bytes[i];
    r.cr |= std::uint64_t{b == CR} << i;
    r.lf |= std::uint64_t{b == LF} << i;
    r.comma |= std::uint64_t{b == ','} << i;
    r.other |= std::uint64_t{b == QT || b == NUL || b == endOfFileMark} << i;
  }
  return r;
#endif
}

// Sets the bits of the two maps (see Channel) for buffer[0, readCount).
void buildItemMaps(Channel& channel) {
  const unsigned char* const data = channel.buffer.data();
  const std::size_t words = (channel.readCount + 63u) / 64u;
  std::uint64_t crBefore = 0;  // a CR as the last byte of the word before
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t cr = 0, lf = 0, comma = 0, other = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const BlockBits b = classify(data + 64 * w + 16 * k);
      cr |= b.cr << (16 * k);
      lf |= b.lf << (16 * k);
      comma |= b.comma << (16 * k);
      other |= b.other << (16 * k);
    }
    const std::uint64_t lfAfterCr = lf & ((cr << 1) | crBefore);
    channel.itemEndMap[w] = cr | comma;
    channel.notPlainMap[w] = other | (lf & ~lfAfterCr);
    crBefore = cr >> 63;
  }
  channel.itemMapsBuilt = true;
}

using BufferMap = std::array<std::uint64_t, Channel::itemMapWords>;

// The number of set bits.  (std::popcount becomes a library call where the
// processor's popcount instruction may not be assumed; this stays inline.)
constexpr std::size_t bitCount(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::size_t>((bits * 0x0101010101010101u) >> 56);
}
static_assert(bitCount(0) == 0 && bitCount(0xFFu) == 8 && bitCount(~std::uint64_t{0}) == 64 &&
              bitCount(0x8000000000000001u) == 2);

// The bits of word w of `map` that stand for bytes in [pos, end).
std::uint64_t wordBits(const BufferMap& map, std::size_t w, std::size_t pos, std::size_t end) {
  std::uint64_t bits = map[w];
  if (w == pos / 64) bits &= ~std::uint64_t{0} << (pos % 64);
  if (end < 64 * (w + 1)) bits &= (std::uint64_t{1} << (end % 64)) - 1;
  return bits;
}

// The first position in [pos, end) whose bit is set in `map`, or end.
std::size_t firstBit(const BufferMap& map, std::size_t pos, std::size_t end) {
  for (std::size_t w = pos / 64; 64 * w < end; ++w) {
    const std::uint64_t bits = wordBits(map, w, pos, end);
    if (bits != 0) return 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
  }
  return end;
}

// How many bits of `map` are set in [pos, end).
std::size_t countBits(const BufferMap& map, std::size_t pos, std::size_t end) {
  std::size_t count = 0;
  for (std::size_t w = pos / 64; 64 * w < end; ++w) {
    count += bitCount(wordBits(map, w, pos, end));
  }
  return count;
}

// The position of the set bit of `map` that comes n-th (0 for the first) at
// or after pos; the map must have that many.
std::size_t nthBit(const BufferMap& map, std::size_t pos, std::size_t n) {
  for (std::size_t w = pos / 64;; ++w) {
    std::uint64_t bits = wordBits(map, w, pos, diskBufferSize);
    const std::size_t here = bitCount(bits);
    if (n < here) {
      for (; n > 0; --n) bits &= bits - 1;
      return 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
    }
    n -= here;
  }
}

// The raw text of an unquoted item that runs from `start` to the comma or CR
// at `end`: collectText skips the spaces before it.
std::string_view plainRaw(const unsigned char* data, std::size_t start, std::size_t end) {
  while (data[start] == SP) ++start;
  return {reinterpret_cast<const char*>(data) + start, end - start};
}

// The whole pairs of a plain stretch of the buffer from `pos` on: a stretch
// with no quote, NUL or 0x1A and no LF but right after a CR.  There every
// item is unquoted and ends at the next comma or CR, which collectText takes
// with it (and the LF after the CR), so the k-th comma or CR ends the k-th
// item; and endOfFile before each pair sees an ordinary byte.  Moves `pos`
// past those pairs and gives their number, with the raw text of the last in
// `last`.  Needs pos below readCount and the maps built.
std::size_t plainPairs(const Channel& channel, std::size_t& pos, BufferedPair& last) {
  const unsigned char* const data = channel.buffer.data();
  const std::size_t end = channel.readCount;
  // An LF at pos follows no CR of the stretch.
  if (data[pos] == LF) return 0;
  std::size_t limit = firstBit(channel.notPlainMap, pos, end);
  // A CR as the last byte ends no item yet: its LF may come with the next read.
  if (data[end - 1] == CR) limit = std::min(limit, end - 1);
  const BufferMap& ends = channel.itemEndMap;
  const std::size_t pairs = countBits(ends, pos, limit) / 2;
  if (pairs == 0) return 0;
  // Where the item after the one ending at `itemEnd` starts.
  const auto next = [&](std::size_t itemEnd) {
    return itemEnd + (data[itemEnd] == CR && data[itemEnd + 1] == LF ? 2 : 1);
  };
  const std::size_t firstStart = pairs == 1 ? pos : next(nthBit(ends, pos, 2 * pairs - 3));
  const std::size_t firstEnd = firstBit(ends, firstStart, limit);
  const std::size_t lastStart = next(firstEnd);
  const std::size_t lastEnd = firstBit(ends, lastStart, limit);
  last = {plainRaw(data, firstStart, firstEnd), plainRaw(data, lastStart, lastEnd)};
  pos = next(lastEnd);
  return pairs;
}

// The short cut of collectText for an item that lies whole in the buffer.
// From `pos`, where the item's statement would start reading, finds the raw
// text that collectText would gather (for a quoted item: the opening quote and
// what follows it up to the closing quote) and moves `pos` past every byte
// collectText would consume.  Gives false when the item, or the bytes that
// must be seen to end it, run to the end of the buffer or hold LF (outside
// quotes), NUL or 0x1A: only the byte-by-byte reader handles those.  Changes
// nothing in the channel.
bool findItem(const Channel& channel, std::size_t& pos, std::string_view& raw) {
  const unsigned char* const data = channel.buffer.data();
  const char* const text = reinterpret_cast<const char*>(data);
  const std::size_t end = channel.readCount;
  while (pos < end && data[pos] == SP) ++pos;
  if (pos == end) return false;
  const std::size_t start = pos;
  if (data[start] == QT) {
    const std::size_t close = findStop<quotedStops>(data, start + 1, end);
    if (close == end || data[close] != QT) return false;
    raw = {text + start, close - start};
    pos = close + 1;
    while (pos < end && data[pos] == SP) ++pos;
    if (pos == end || data[pos] == endOfFileMark) return false;
    // A byte other than a comma or CR begins the next item and stays.
    if (data[pos] != ',' && data[pos] != CR) return true;
  } else {
    pos = findStop<unquotedStops>(data, start, end);
    if (pos == end || (data[pos] != ',' && data[pos] != CR)) return false;
    raw = {text + start, pos - start};
  }
  // pos is at the comma or CR that ends the item; an LF after a CR belongs to
  // the line end, and must be seen here, not read by a refill.
  if (data[pos] == CR) {
    if (pos + 1 == end) return false;
    if (data[pos + 1] == LF) ++pos;
  }
  ++pos;
  return true;
}

// readItem's short cut: the raw text of the next item when findItem finds it
// in the buffer, with readPos moved past what collectText would consume.
// Gives false, changing nothing, for anything else.
bool itemInBuffer(Channel& channel, std::string_view& raw) {
  if (!channel.moreData || channel.device) return false;
  std::size_t pos = channel.readPos;
  if (!findItem(channel, pos, raw)) return false;
  channel.readPos = static_cast<std::uint16_t>(pos);
  return true;
}

// The item of raw text that findItem found: what extractItem gives, the
// short way for what findItem can find (no space first, and a quoted raw
// text holds no quote but its first byte).
std::string_view foundItem(std::string_view raw) {
  if (raw.empty() || raw[0] == TAB) return extractItem(raw);
  if (raw[0] == QT) return raw.substr(1);
  std::size_t end = raw.size();
  while (end > 0 && raw[end - 1] == SP) --end;
  return raw.substr(0, end);
}

// One pair through findItem: gives 1 and moves `pos` past the pair, with its
// raw text in `last`, or gives 0 and leaves both.
std::size_t pairByItems(const Channel& channel, std::size_t& pos, BufferedPair& last) {
  std::size_t p = pos;
  BufferedPair pair;
  if (!findItem(channel, p, pair.first) || !findItem(channel, p, pair.last)) return 0;
  pos = p;
  last = pair;
  return 1;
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
  // The maps describe the bytes the buffer holds now.
  channel.itemMapsBuilt = false;
  channel.shortCutFailed = false;
  const TransferResult r = files.host.read(channel.file, channel.buffer.data(), channel.bufferSize);
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::read, channel.device));
  if (r.count == 0) {
    channel.moreData = false;
    return false;
  }
  channel.bufferOffset += channel.readCount;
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

// A pair of at most this many bytes counts as short (a log line of two names
// of 4 to 12 letters takes 11 to 27).
constexpr std::size_t shortPair = 64;

std::size_t skipBufferedPairs(Files& files, int number, BufferedPair& last) {
  Channel* const channel = findChannel(files, number);
  if (!channel || channel->mode != ChannelMode::Input || !channel->moreData || channel->device ||
      channel->shortCutFailed) {
    return 0;
  }
  const unsigned char* const data = channel->buffer.data();
  std::size_t pos = channel->readPos, count = 0;
  // endOfFile gives 0, reading nothing, while a byte other than 0x1A waits.
  while (pos < channel->readCount && data[pos] != endOfFileMark) {
    const std::size_t start = pos;
    std::size_t pairs = channel->itemMapsBuilt ? plainPairs(*channel, pos, last) : 0;
    if (pairs == 0) pairs = pairByItems(*channel, pos, last);
    if (pairs == 0) break;
    channel->readPos = static_cast<std::uint16_t>(pos);
    count += pairs;
    // The maps cost a pass over the whole buffer, which pays back only over
    // many plain pairs; a short unquoted pair is the sign of those.
    if (!channel->itemMapsBuilt && pos - start <= shortPair && data[start] != QT) {
      buildItemMaps(*channel);
    }
  }
  // When not even the first pair can be gone past, the rest of the buffer is
  // likely no better (an LF-only log has nothing else): until the next fill,
  // the statements read it.
  if (count == 0) channel->shortCutFailed = true;
  return count;
}

void storeItem(std::string_view raw, std::string& item) {
  item.assign(extractItem(raw));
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
  std::string_view raw;
  if (itemInBuffer(channel, raw)) {
    storeFromBuffer(channel, foundItem(raw), item);
    return;
  }
  collectText(files, channel, files.scratch);
  item.assign(extractItem(files.scratch));
}

}  // namespace tavik
