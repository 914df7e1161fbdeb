// The vector classifiers of the log scan's pass: SSE2, and AVX2 with BMI1
// and PCLMUL (see pair_classify.h).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "files/input/pair_classify.h"

#if TAVIK_SCAN_SIMD
#include <immintrin.h>
#define TAVIK_AVX2 __attribute__((target("avx2,bmi,pclmul")))

namespace tavik::pairs {

namespace {

constexpr unsigned char CR = 0x0D, LF = 0x0A, QT = 0x22, SP = 0x20, COMMA = 0x2C, MARK = 0x1A;

// The pass looks at a buffer 64 bytes at a time, one bit a byte.
constexpr std::size_t wordBytes = 64;
constexpr std::size_t bufferWords = diskBufferSize / wordBytes;

// Where the bytes with a role in items stand in one word.
struct Masks {
  std::uint64_t comma, cr, quote, space, lf, stop;  // stop: NUL or 0x1A
};

// One buffer, classified.  Only the words of the region are written.
struct Words {
  std::array<std::uint64_t, bufferWords> ends;  // the bytes that end an item
  std::uint64_t parity;                         // the ends words xor-ed together
  std::uint64_t doubt;                          // set bits: the pass cannot be sure
};

// Bit i set when an odd number of bits at or below i are set in x: with x
// the quotes, the opening quote and the bytes inside quotes.
constexpr std::uint64_t prefixXor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}
static_assert(prefixXor(0b0100'0100) == 0b0011'1100);

// Odd number of set bits (no library call where the processor's popcount
// instruction may not be assumed).
constexpr bool oddBits(std::uint64_t x) {
  x ^= x >> 32;
  x ^= x >> 16;
  x ^= x >> 8;
  x ^= x >> 4;
  x ^= x >> 2;
  x ^= x >> 1;
  return (x & 1) != 0;
}
static_assert(oddBits(0b1011) && !oddBits(0b1001) && oddBits(std::uint64_t{1} << 63));

// The index of the highest set bit of x, which must not be 0.
constexpr unsigned topBit(std::uint64_t x) {
  return 63u - static_cast<unsigned>(std::countl_zero(x));
}

// The bytes of word w that lie in [from, count).
constexpr std::uint64_t regionBits(std::size_t w, std::size_t from, std::size_t count) {
  const std::size_t low = wordBytes * w;
  std::uint64_t bits = ~std::uint64_t{0};
  if (from > low) bits <<= from - low;
  if (count < low + wordBytes) bits &= (std::uint64_t{1} << (count - low)) - 1;
  return bits;
}

// The first byte that is not blank after each start, where a start that is
// itself not blank counts as its own first byte.  `carry` comes in as a
// start just before bit 0 and goes out set when a run of blanks from a start
// reaches past bit 63.
inline std::uint64_t firstAfterBlanks(std::uint64_t starts, std::uint64_t blanks,
                                      std::uint64_t& carry) {
  starts |= carry;
  const std::uint64_t run = starts & blanks;
  const std::uint64_t sum = run + blanks;
  carry = sum < run ? 1 : 0;
  return (sum & ~blanks) | (starts & ~blanks);
}

// The item ends of one word, from its masks (bytes outside the region
// cleared) and its inside-quote bits.  `outside` marks the bytes not in the
// region, which count as blanks so that the carries run through them;
// `last` is the bit of the region's last byte in the word.
inline std::uint64_t wordEnds(const Masks& m, std::uint64_t inside, std::uint64_t outside,
                              unsigned last, Carry& c, std::uint64_t& doubt) {
  if ((m.quote | c.inQuotes | c.afterClose) == 0) {
    // No quotes: every comma or CR ends an item.  No item has started after
    // the last of them when only blanks follow it.
    const std::uint64_t ends = m.comma | m.cr;
    const std::uint64_t lfEnd = m.lf & ((m.cr << 1) | c.crEnd);
    const std::uint64_t lfData = m.lf & ~lfEnd;
    doubt |= m.stop | (m.cr & ((lfData << 1) | c.lfData));
    const std::uint64_t nonBlank = ~(m.space | lfEnd | outside);
    if (nonBlank != 0) c.beforeItem = (ends >> topBit(nonBlank)) & 1;
    c.crEnd = (m.cr >> last) & 1;
    c.lfData = (lfData >> last) & 1;
    return ends;
  }
  const std::uint64_t crEnd = m.cr & ~inside;
  const std::uint64_t ends = (m.comma | m.cr) & ~inside;
  // The LF right after a CR that ends an item belongs to that line end.
  const std::uint64_t lfEnd = m.lf & ((crEnd << 1) | c.crEnd);
  const std::uint64_t lfData = m.lf & ~inside & ~lfEnd;
  // A CR right after such an LF is dropped with it instead of ending the item.
  doubt |= m.stop | (crEnd & ((lfData << 1) | c.lfData));
  // A quote opens an item only as the first byte after an item end and its
  // blanks; after it closes, only spaces and a comma or CR may follow.
  const std::uint64_t open = m.quote & inside, close = m.quote & ~inside;
  const std::uint64_t itemStart =
      firstAfterBlanks(ends << 1, m.space | lfEnd | outside, c.beforeItem);
  const std::uint64_t afterClose = firstAfterBlanks(close << 1, m.space | outside, c.afterClose);
  doubt |= (open & ~itemStart) | (afterClose & ~ends);
  c.beforeItem |= (ends >> last) & 1;
  c.afterClose |= (close >> last) & 1;
  c.inQuotes = (inside >> last) & 1;
  c.crEnd = (crEnd >> last) & 1;
  c.lfData = (lfData >> last) & 1;
  return ends;
}

// wordEnds for the words most logs are made of, without the spaces mask:
// no quote, or each quote right against its item end, and a last byte that
// is not a space, so that the carries are what that byte shows.  Gives false,
// changing nothing, for any other word.
inline bool quickWordEnds(const Masks& m, std::uint64_t inside, std::uint64_t outside,
                          unsigned last, bool lastIsSpace, Carry& c, std::uint64_t& doubt,
                          std::uint64_t& ends) {
  if (lastIsSpace) return false;
  const std::uint64_t crEnd = m.cr & ~inside;
  const std::uint64_t itemEnds = (m.comma | m.cr) & ~inside;
  const std::uint64_t lfEnd = m.lf & ((crEnd << 1) | c.crEnd);
  const std::uint64_t lfData = m.lf & ~inside & ~lfEnd;
  if ((m.quote | c.inQuotes | c.afterClose) != 0) {
    const std::uint64_t open = m.quote & inside, close = m.quote & ~inside;
    if ((open & ~(((itemEnds | lfEnd) << 1) | c.beforeItem)) != 0 ||
        ((((close << 1) | c.afterClose) & ~outside) & ~itemEnds) != 0) {
      return false;
    }
    c.afterClose = (close >> last) & 1;
  }
  doubt |= m.stop | (crEnd & ((lfData << 1) | c.lfData));
  c.beforeItem = ((itemEnds | lfEnd) >> last) & 1;
  c.inQuotes = (inside >> last) & 1;
  c.crEnd = (crEnd >> last) & 1;
  c.lfData = (lfData >> last) & 1;
  ends = itemEnds;
  return true;
}

// The lean ways through a full buffer, tried before the word by word way:
// no spaces mask, NUL and 0x1A looked for once a buffer, and every check of
// quickWordEnds made against the byte before rather than the carries, so
// that a word passes on the previous word's masks alone.  A buffer without
// quotes needs only the item ends and the LFs (plainAvx2, plainSse2); one
// with quotes takes leanWord (leanSse2), or the same checks with the LFs
// tested on the bytes (leanAvx2).  A lean way passes only where the word by word
// way passes with the same item ends, and it gives the same carries; any
// buffer it does not pass goes the word by word way.
struct LeanMasks {
  std::uint64_t ends, cr, quote, lf;  // ends: comma or CR
};

// The previous word's masks; only their top bits are read.
struct LeanCarry {
  std::uint64_t inside;  // the bytes inside quotes
  std::uint64_t cr, lfOut, seps, close;
};

inline LeanCarry leanFrom(const Carry& c) {
  return {0 - c.inQuotes, c.crEnd << 63, c.lfData << 63, c.beforeItem << 63, c.afterClose << 63};
}

// The bits of x moved up one byte, bit 0 from the top bit of the word before.
constexpr std::uint64_t follow(std::uint64_t x, std::uint64_t before) {
  return (x << 1) | (before >> 63);
}

// Item ends of one whole word; `bad` gets a bit set where the word by word
// way may not pass.  Every LF must follow a CR: an LF that is data sends the
// buffer the word by word way, so no CR can follow one, and every LF is a
// line end or inside quotes.  Where a byte inside or outside quotes leads to
// the same answer, the quote mask is left out: an LF after a CR inside quotes
// is inside too; a byte before an opening quote and a byte after a closing
// one are outside, unless they are quotes.
inline std::uint64_t leanWord(const LeanMasks& m, std::uint64_t inside, LeanCarry& k,
                              std::uint64_t& bad) {
  const std::uint64_t seps = m.ends | m.lf;
  const std::uint64_t open = m.quote & inside, close = m.quote & ~inside;
  bad |= (m.lf & ~follow(m.cr, k.cr)) | (open & ~follow(seps, k.seps)) |
         (follow(close, k.close) & ~m.ends);
  k.inside = inside;
  k.cr = m.cr;
  k.seps = seps;
  k.close = close;
  return m.ends & ~inside;
}

// The last word of a full buffer, when its last byte is a space.
struct LastWord {
  std::uint64_t spaces, lf, cr;
};

// The carries after a full buffer that passed, from the carries of the lean
// way and the last word's item ends.  `last` is needed only when the last
// byte is a space.  False when the last word holds nothing but blanks.
inline bool leanCarryOut(const LeanCarry& k, std::uint64_t ends, const LastWord* last, Carry& c) {
  std::uint64_t beforeItem = (ends | (k.seps & ~k.inside)) >> 63;
  if (last != nullptr) {
    // The LFs of line ends but the first byte's, which no item end depends on
    // while a byte after it is not blank.
    const std::uint64_t nonBlank = ~(last->spaces | (last->lf & (last->cr << 1) & ~k.inside));
    if ((nonBlank >> 1) == 0) return false;
    beforeItem = (ends >> topBit(nonBlank)) & 1;
  }
  c.inQuotes = k.inside >> 63;
  c.beforeItem = beforeItem;
  c.afterClose = k.close >> 63;
  c.crEnd = (k.cr & ~k.inside) >> 63;
  c.lfData = (k.lfOut & ~k.inside) >> 63;
  return true;
}

constexpr unsigned lastBit(std::size_t w, std::size_t count) {
  const std::size_t low = wordBytes * w;
  return static_cast<unsigned>(std::min<std::size_t>(count - low, wordBytes) - 1);
}

void restrict(Masks& m, std::uint64_t region) {
  m.comma &= region;
  m.cr &= region;
  m.quote &= region;
  m.space &= region;
  m.lf &= region;
  m.stop &= region;
}

// Word positions: a word is partial when the region starts or ends inside it.
constexpr bool partialWord(std::size_t w, std::size_t from, std::size_t count) {
  return (w == from / wordBytes && from % wordBytes != 0) ||
         (w == (count - 1) / wordBytes && count % wordBytes != 0);
}

// The bytes of four 16-byte blocks that equal v, one bit a byte.
std::uint64_t bitsSse2(const __m128i (&blocks)[4], __m128i v) {
  std::uint64_t bits = 0;
  for (unsigned k = 0; k < 4; ++k) {
    bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(blocks[k], v)))}
            << (16 * k);
  }
  return bits;
}

__m128i stopsSse2(__m128i block) {
  return _mm_or_si128(_mm_cmpeq_epi8(block, _mm_setzero_si128()),
                      _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(MARK))));
}

template <bool whole>
void wordsSse2(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
               Words& out) {
  const auto of = [](unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); };
  Carry c = carry;
  std::uint64_t doubt = 0, parity = 0;
  // NUL and 0x1A in whole words, tested once for the buffer.
  __m128i stops = _mm_setzero_si128();
  for (std::size_t w = from / wordBytes; w * wordBytes < count; ++w) {
    __m128i blocks[4];
    for (unsigned k = 0; k < 4; ++k) {
      blocks[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + wordBytes * w + 16 * k));
    }
    Masks m{bitsSse2(blocks, of(COMMA)), bitsSse2(blocks, of(CR)),
            bitsSse2(blocks, of(QT)),    0,
            bitsSse2(blocks, of(LF)),    0};
    std::uint64_t region = ~std::uint64_t{0};
    unsigned last = wordBytes - 1;
    if (!whole && partialWord(w, from, count)) {
      region = regionBits(w, from, count);
      last = lastBit(w, count);
      for (unsigned k = 0; k < 4; ++k) {
        m.stop |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(stopsSse2(blocks[k])))}
                  << (16 * k);
      }
      restrict(m, region);
    } else {
      for (const __m128i& block : blocks) stops = _mm_or_si128(stops, stopsSse2(block));
    }
    const std::uint64_t inside =
        (m.quote | c.inQuotes) != 0 ? prefixXor(m.quote) ^ (0 - c.inQuotes) : 0;
    const unsigned char lastByte = data[wordBytes * w + last];
    if (!quickWordEnds(m, inside, ~region, last, lastByte == SP, c, doubt, out.ends[w])) {
      m.space = bitsSse2(blocks, of(SP)) & region;
      out.ends[w] = wordEnds(m, inside, ~region, last, c, doubt);
    }
    parity ^= out.ends[w];
  }
  if (_mm_movemask_epi8(stops) != 0) doubt = 1;
  carry = c;
  out.doubt = doubt;
  out.parity = parity;
}

// The bytes of four 16-byte blocks that equal a or b, one bit a byte.
std::uint64_t eitherSse2(const __m128i (&blocks)[4], __m128i a, __m128i b) {
  std::uint64_t bits = 0;
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(blocks[k], a), _mm_cmpeq_epi8(blocks[k], b));
    bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits))} << (16 * k);
  }
  return bits;
}

// The carries after a full buffer that passed the lean way.
bool leanEndSse2(const unsigned char* data, const LeanCarry& k, std::uint64_t parity, Carry& carry,
                 Words& out) {
  const auto of = [](unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); };
  LastWord last{};
  if (data[diskBufferSize - 1] == SP) {
    __m128i blocks[4];
    for (unsigned b = 0; b < 4; ++b) {
      blocks[b] = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(data + diskBufferSize - wordBytes + 16 * b));
    }
    last = {bitsSse2(blocks, of(SP)), bitsSse2(blocks, of(LF)), bitsSse2(blocks, of(CR))};
  }
  if (!leanCarryOut(k, out.ends[bufferWords - 1], last.spaces != 0 ? &last : nullptr, carry)) {
    return false;
  }
  out.doubt = 0;
  out.parity = parity;
  return true;
}

bool anyZeroSse2(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0;
}

// The four blocks of word w; `least` takes the smallest of each byte and the
// byte xor 0x1A, which is 0 only for NUL and 0x1A.
void loadSse2(const unsigned char* data, std::size_t w, __m128i (&blocks)[4], __m128i& least) {
  const __m128i mark = _mm_set1_epi8(static_cast<char>(MARK));
  for (unsigned b = 0; b < 4; ++b) {
    blocks[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + wordBytes * w + 16 * b));
    least = _mm_min_epu8(least, _mm_min_epu8(blocks[b], _mm_xor_si128(blocks[b], mark)));
  }
}

// The lean way through a full buffer (see leanAvx2).
bool leanSse2(const unsigned char* data, Carry& carry, Words& out) {
  const auto of = [](unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); };
  LeanCarry k = leanFrom(carry);
  std::uint64_t bad = 0, quotes = 0, parity = 0;
  __m128i least = _mm_set1_epi8(-1);
  for (std::size_t w = 0; w < bufferWords; ++w) {
    __m128i blocks[4];
    loadSse2(data, w, blocks, least);
    const LeanMasks m{eitherSse2(blocks, of(COMMA), of(CR)), bitsSse2(blocks, of(CR)),
                      bitsSse2(blocks, of(QT)), bitsSse2(blocks, of(LF))};
    quotes |= m.quote;
    const std::uint64_t inside =
        (m.quote | (k.inside >> 63)) != 0 ? prefixXor(m.quote) ^ (0 - (k.inside >> 63)) : 0;
    out.ends[w] = leanWord(m, inside, k, bad);
    parity ^= out.ends[w];
  }
  carry.quoted = quotes != 0;
  if (bad != 0 || anyZeroSse2(least)) return false;
  return leanEndSse2(data, k, parity, carry, out);
}

// The way through a full buffer without quotes (see plainAvx2).
bool plainSse2(const unsigned char* data, Carry& carry, Words& out) {
  const auto of = [](unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); };
  LeanCarry k = leanFrom(carry);
  std::uint64_t bad = 0, cr = 0, lf = 0, parity = 0;
  __m128i least = _mm_set1_epi8(-1), quotes = _mm_setzero_si128();
  for (std::size_t w = 0; w < bufferWords; ++w) {
    __m128i blocks[4];
    loadSse2(data, w, blocks, least);
    for (const __m128i& block : blocks)
      quotes = _mm_or_si128(quotes, _mm_cmpeq_epi8(block, of(QT)));
    out.ends[w] = eitherSse2(blocks, of(COMMA), of(CR));
    parity ^= out.ends[w];
    cr = bitsSse2(blocks, of(CR));
    lf = bitsSse2(blocks, of(LF));
    // Any LF before a CR, not only one that is data; at bit 0 of the buffer
    // the carry, which is the rule.
    bad |= cr & follow(lf, k.lfOut);
    k.lfOut = lf;
  }
  const std::uint64_t lfEnd = lf & (cr << 1);  // right at bit 63
  k.cr = cr;
  k.lfOut = lf & ~lfEnd;
  k.seps = out.ends[bufferWords - 1] | lfEnd;
  if (_mm_movemask_epi8(quotes) != 0) {
    carry.quoted = true;
    return false;
  }
  if (bad != 0 || anyZeroSse2(least)) return false;
  return leanEndSse2(data, k, parity, carry, out);
}

void wholeSse2(const unsigned char* data, Carry& carry, Words& out) {
  if (!carry.quoted && (carry.inQuotes | carry.afterClose) == 0 && plainSse2(data, carry, out)) {
    countBuffer(ScanWay::quoteFree);
    return;
  }
  if (carry.lfData == 0 && leanSse2(data, carry, out)) {
    countBuffer(ScanWay::withQuotes);
    return;
  }
  wordsSse2<true>(data, 0, diskBufferSize, carry, out);
  if (out.doubt == 0) countBuffer(ScanWay::words);
}

void wordsOfSse2(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
                 Words& out) {
  if (from == 0 && count == diskBufferSize) {
    wholeSse2(data, carry, out);
  } else {
    wordsSse2<false>(data, from, count, carry, out);
    if (out.doubt == 0) countBuffer(ScanWay::words);
  }
}

// (The helpers are functions, not lambdas: a lambda does not take on the
// target of the function it stands in.)
TAVIK_AVX2 inline std::uint64_t wordBits(__m256i lowHits, __m256i highHits) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lowHits))} |
         (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(highHits))} << 32);
}

TAVIK_AVX2 inline std::uint64_t bitsAvx2(__m256i low, __m256i high, unsigned char b) {
  const __m256i v = _mm256_set1_epi8(static_cast<char>(b));
  return wordBits(_mm256_cmpeq_epi8(low, v), _mm256_cmpeq_epi8(high, v));
}

TAVIK_AVX2 inline __m256i stopsAvx2(__m256i half) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(half, _mm256_setzero_si256()),
                         _mm256_cmpeq_epi8(half, _mm256_set1_epi8(static_cast<char>(MARK))));
}

// The carry-less product with all ones is the prefix xor.
TAVIK_AVX2 inline std::uint64_t prefixXorClmul(std::uint64_t x) {
  const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)),
                                               _mm_set1_epi8(static_cast<char>(0xFF)), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// `whole`: the region is the whole of a full buffer, so no word is partial.
template <bool whole>
TAVIK_AVX2 void wordsAvx2(const unsigned char* data, std::size_t from, std::size_t count,
                          Carry& carry, Words& out) {
  Carry c = carry;
  std::uint64_t doubt = 0, parity = 0;
  // NUL and 0x1A in whole words, tested once for the buffer.
  __m256i stops = _mm256_setzero_si256();
  for (std::size_t w = from / wordBytes; w * wordBytes < count; ++w) {
    const unsigned char* const p = data + wordBytes * w;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    Masks m{bitsAvx2(low, high, COMMA), bitsAvx2(low, high, CR),
            bitsAvx2(low, high, QT),    0,
            bitsAvx2(low, high, LF),    0};
    std::uint64_t region = ~std::uint64_t{0};
    unsigned last = wordBytes - 1;
    if (!whole && partialWord(w, from, count)) {
      region = regionBits(w, from, count);
      last = lastBit(w, count);
      m.stop = wordBits(stopsAvx2(low), stopsAvx2(high));
      restrict(m, region);
    } else {
      stops = _mm256_or_si256(stops, _mm256_or_si256(stopsAvx2(low), stopsAvx2(high)));
    }
    const std::uint64_t inside =
        (m.quote | c.inQuotes) != 0 ? prefixXorClmul(m.quote) ^ (0 - c.inQuotes) : 0;
    if (!quickWordEnds(m, inside, ~region, last, p[last] == SP, c, doubt, out.ends[w])) {
      m.space = bitsAvx2(low, high, SP) & region;
      out.ends[w] = wordEnds(m, inside, ~region, last, c, doubt);
    }
    parity ^= out.ends[w];
  }
  if (!_mm256_testz_si256(stops, stops)) doubt = 1;
  carry = c;
  out.doubt = doubt;
  out.parity = parity;
}

TAVIK_AVX2 inline __m256i splatAvx2(unsigned char b) {
  return _mm256_set1_epi8(static_cast<char>(b));
}

TAVIK_AVX2 inline bool anyZeroAvx2(__m256i v) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())) != 0;
}

// The carries after a full buffer that passed the lean way.
TAVIK_AVX2 inline bool leanEndAvx2(const unsigned char* data, const LeanCarry& k,
                                   std::uint64_t parity, Carry& carry, Words& out) {
  LastWord last{};
  if (data[diskBufferSize - 1] == SP) {
    const unsigned char* const p = data + diskBufferSize - wordBytes;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    last = {bitsAvx2(low, high, SP), bitsAvx2(low, high, LF), bitsAvx2(low, high, CR)};
  }
  if (!leanCarryOut(k, out.ends[bufferWords - 1], last.spaces != 0 ? &last : nullptr, carry)) {
    return false;
  }
  out.doubt = 0;
  out.parity = parity;
  return true;
}

TAVIK_AVX2 inline __m256i loadAvx2(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Every byte of a 32-byte half but its first: the byte before the buffer is
// not read as such, so the first byte's test against it is left to the
// carries.
TAVIK_AVX2 inline __m256i allButFirstAvx2() {
  return _mm256_set_epi64x(-1, -1, -1, -0x100);
}

// The bytes of a 32-byte half equal to a or to b.
TAVIK_AVX2 inline __m256i eitherAvx2(__m256i half, unsigned char a, unsigned char b) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(half, splatAvx2(a)),
                         _mm256_cmpeq_epi8(half, splatAvx2(b)));
}

// The lean way with quotes; entered with no LF that is data just before.
// Every LF must follow a CR, which is tested on the bytes themselves: the
// byte before each half is loaded with it, so that only the item ends, the
// separators before an opening quote and the quotes need masks.  The byte
// before the buffer is not read as such: the first byte's check takes the
// carry instead.
TAVIK_AVX2 bool leanAvx2(const unsigned char* data, Carry& carry, Words& out) {
  std::uint64_t inside = 0 - carry.inQuotes, seps = carry.beforeItem << 63,
                close = carry.afterClose << 63, bad = 0;
  if (data[0] == LF && carry.crEnd == 0) bad = 1;
  const __m256i none = _mm256_setzero_si256();
  __m256i lfAlone = none, least = _mm256_set1_epi8(-1);
  std::uint64_t quotes = 0, parity = 0;
  for (std::size_t w = 0; w < bufferWords; ++w) {
    const unsigned char* const p = data + wordBytes * w;
    const __m256i low = loadAvx2(p), high = loadAvx2(p + 32);
    least = _mm256_min_epu8(least, _mm256_min_epu8(low, _mm256_xor_si256(low, splatAvx2(MARK))));
    least = _mm256_min_epu8(least, _mm256_min_epu8(high, _mm256_xor_si256(high, splatAvx2(MARK))));
    const __m256i lfLow = _mm256_cmpeq_epi8(low, splatAvx2(LF));
    const __m256i lfHigh = _mm256_cmpeq_epi8(high, splatAvx2(LF));
    __m256i aloneLow =
        _mm256_andnot_si256(_mm256_cmpeq_epi8(loadAvx2(p - 1), splatAvx2(CR)), lfLow);
    if (w == 0) aloneLow = _mm256_and_si256(aloneLow, allButFirstAvx2());
    const __m256i aloneHigh =
        _mm256_andnot_si256(_mm256_cmpeq_epi8(loadAvx2(p + 31), splatAvx2(CR)), lfHigh);
    lfAlone = _mm256_or_si256(lfAlone, _mm256_or_si256(aloneLow, aloneHigh));
    const __m256i endLow = eitherAvx2(low, COMMA, CR), endHigh = eitherAvx2(high, COMMA, CR);
    const __m256i quoteLow = _mm256_cmpeq_epi8(low, splatAvx2(QT));
    const __m256i quoteHigh = _mm256_cmpeq_epi8(high, splatAvx2(QT));
    const std::uint64_t ends = wordBits(endLow, endHigh), quote = wordBits(quoteLow, quoteHigh);
    const std::uint64_t sepsNow =
        wordBits(_mm256_or_si256(endLow, lfLow), _mm256_or_si256(endHigh, lfHigh));
    const std::uint64_t insideNow =
        prefixXorClmul(quote) ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    const std::uint64_t open = quote & insideNow, closeNow = quote & ~insideNow;
    bad |= (open & ~follow(sepsNow, seps)) | (follow(closeNow, close) & ~ends);
    inside = insideNow;
    seps = sepsNow;
    close = closeNow;
    quotes |= quote;
    out.ends[w] = ends & ~insideNow;
    parity ^= out.ends[w];
  }
  carry.quoted = quotes != 0;
  if (bad != 0 || !_mm256_testz_si256(lfAlone, lfAlone) || anyZeroAvx2(least)) return false;
  const LeanCarry k{inside, std::uint64_t{data[diskBufferSize - 1] == CR} << 63, 0, seps, close};
  return leanEndAvx2(data, k, parity, carry, out);
}

// The lean way through a full buffer without quotes, entered outside quotes
// and not right after a closing one: item ends are the commas and CRs, and
// only the LFs need looking at.  False, with the carries unchanged, for a
// buffer it does not pass or one with a quote.
TAVIK_AVX2 bool plainAvx2(const unsigned char* data, Carry& carry, Words& out) {
  // An LF that is data, then a CR, across the start of the buffer.
  if (carry.lfData != 0 && data[0] == CR) return false;
  const __m256i none = _mm256_setzero_si256();
  __m256i least = _mm256_set1_epi8(-1), quotes = none, lfThenCr = none;
  std::uint64_t parity = 0;
  for (std::size_t w = 0; w < bufferWords; ++w) {
    const unsigned char* const p = data + wordBytes * w;
    const __m256i low = loadAvx2(p), high = loadAvx2(p + 32);
    const __m256i crLow = _mm256_cmpeq_epi8(low, splatAvx2(CR));
    const __m256i crHigh = _mm256_cmpeq_epi8(high, splatAvx2(CR));
    least = _mm256_min_epu8(least, _mm256_min_epu8(low, _mm256_xor_si256(low, splatAvx2(MARK))));
    least = _mm256_min_epu8(least, _mm256_min_epu8(high, _mm256_xor_si256(high, splatAvx2(MARK))));
    quotes = _mm256_or_si256(quotes, _mm256_or_si256(_mm256_cmpeq_epi8(low, splatAvx2(QT)),
                                                     _mm256_cmpeq_epi8(high, splatAvx2(QT))));
    // Any LF before a CR, not only one that is data, from the bytes loaded
    // one further back.
    __m256i afterLf = _mm256_and_si256(crLow, _mm256_cmpeq_epi8(loadAvx2(p - 1), splatAvx2(LF)));
    if (w == 0) afterLf = _mm256_and_si256(afterLf, allButFirstAvx2());
    lfThenCr = _mm256_or_si256(
        lfThenCr,
        _mm256_or_si256(
            afterLf, _mm256_and_si256(crHigh, _mm256_cmpeq_epi8(loadAvx2(p + 31), splatAvx2(LF)))));
    out.ends[w] = wordBits(_mm256_or_si256(crLow, _mm256_cmpeq_epi8(low, splatAvx2(COMMA))),
                           _mm256_or_si256(crHigh, _mm256_cmpeq_epi8(high, splatAvx2(COMMA))));
    parity ^= out.ends[w];
  }
  if (!_mm256_testz_si256(quotes, quotes)) {
    carry.quoted = true;
    return false;
  }
  if (!_mm256_testz_si256(lfThenCr, lfThenCr) || anyZeroAvx2(least)) return false;
  // The carries read only the top bits: the last two bytes.
  const std::uint64_t crTop = data[diskBufferSize - 1] == CR ? 1 : 0;
  const std::uint64_t lfTop = data[diskBufferSize - 1] == LF ? 1 : 0;
  const std::uint64_t lfEndTop = lfTop & (data[diskBufferSize - 2] == CR ? 1 : 0);
  const LeanCarry k{0, crTop << 63, (lfTop & ~lfEndTop) << 63,
                    out.ends[bufferWords - 1] | (lfEndTop << 63), 0};
  return leanEndAvx2(data, k, parity, carry, out);
}

TAVIK_AVX2 void wholeAvx2(const unsigned char* data, Carry& carry, Words& out) {
  if (!carry.quoted && (carry.inQuotes | carry.afterClose) == 0 && plainAvx2(data, carry, out)) {
    countBuffer(ScanWay::quoteFree);
    return;
  }
  if (carry.lfData == 0 && leanAvx2(data, carry, out)) {
    countBuffer(ScanWay::withQuotes);
    return;
  }
  wordsAvx2<true>(data, 0, diskBufferSize, carry, out);
  if (out.doubt == 0) countBuffer(ScanWay::words);
}

TAVIK_AVX2 void wordsOfAvx2(const unsigned char* data, std::size_t from, std::size_t count,
                            Carry& carry, Words& out) {
  if (from == 0 && count == diskBufferSize) {
    wholeAvx2(data, carry, out);
  } else {
    wordsAvx2<false>(data, from, count, carry, out);
    if (out.doubt == 0) countBuffer(ScanWay::words);
  }
}

// The item ends of the words of data[from, count) as the pass needs them.
// The usual case: the last word holds three item ends or more.
Found foundOf(const Words& words, std::size_t from, std::size_t count) {
  Found found;
  found.doubt = words.doubt != 0;
  found.odd = oddBits(words.parity);
  const std::size_t lastWord = (count - 1) / wordBytes;
  const std::uint64_t last = words.ends[lastWord];
  const std::uint64_t two = last & (last - 1);
  if ((two & (two - 1)) != 0) {
    const unsigned at = static_cast<unsigned>(wordBytes * lastWord);
    const unsigned first = topBit(last);
    const std::uint64_t rest = last & ~(std::uint64_t{1} << first);
    const unsigned second = topBit(rest);
    const unsigned third = topBit(rest & ~(std::uint64_t{1} << second));
    found.last[0] = static_cast<std::uint16_t>(at + first);
    found.last[1] = static_cast<std::uint16_t>(at + second);
    found.last[2] = static_cast<std::uint16_t>(at + third);
    found.count = 3;
    return found;
  }
  for (std::size_t w = lastWord + 1; found.count < 3 && w-- > from / wordBytes;) {
    for (std::uint64_t m = words.ends[w]; m != 0 && found.count < 3;) {
      const unsigned top = topBit(m);
      found.last[found.count++] = static_cast<std::uint16_t>(wordBytes * w + top);
      m &= ~(std::uint64_t{1} << top);
    }
  }
  return found;
}

}  // namespace

void classifySse2(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
                  Found& found) {
  Words words;
  wordsOfSse2(data, from, count, carry, words);
  found = foundOf(words, from, count);
}

void classifyAvx2(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
                  Found& found) {
  Words words;
  wordsOfAvx2(data, from, count, carry, words);
  found = foundOf(words, from, count);
}

}  // namespace tavik::pairs

#endif
