// The rules of the vector classifiers (pair_masks.cpp), over bit masks of
// 64-byte words, one bit a byte.  They are written here once, for every
// instruction set and every way through a buffer; an instruction set only
// supplies the masks.  Each rule names its twin in input.cpp, the text input
// whose reading of the bytes it follows.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "files/input/pair_classify.h"

namespace tavik::pairs::rules {

inline constexpr unsigned char CR = 0x0D, LF = 0x0A, QT = 0x22, SP = 0x20, COMMA = 0x2C, NUL = 0x00,
                               MARK = 0x1A, TAB = 0x09;

// A buffer is looked at 64 bytes at a time, one bit a byte.
inline constexpr std::size_t wordBytes = 64;
inline constexpr std::size_t bufferWords = diskBufferSize / wordBytes;
inline constexpr std::size_t batchWords = batchBuffers * bufferWords;

// Where the bytes with a role in items stand in one word.
struct Masks {
  std::uint64_t comma, cr, quote, space, lf, stop;  // stop: NUL or 0x1A
  std::uint64_t tab;
};

// One buffer or a batch of them, classified.  Only the words of the region
// are written.
struct Words {
  std::array<std::uint64_t, batchWords> ends;  // the bytes that end an item
  std::uint64_t parity;                        // the ends words xor-ed together
  std::uint64_t doubt;                         // set bits: the pass cannot be sure
};

// Bit i set when an odd number of bits at or below i are set in x: with x
// the quotes, the opening quote and the bytes inside quotes.  (A processor
// with a carry-less multiply does this in one step.)
constexpr std::uint64_t prefixXorByShifts(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}
static_assert(prefixXorByShifts(0b0100'0100) == 0b0011'1100);

// Odd number of set bits.  (The rules are built for x86-64 alone, where the
// compiler folds the word to a byte and reads the processor's parity flag.)
constexpr bool oddBits(std::uint64_t x) {
  return __builtin_parityll(x) != 0;
}
static_assert(oddBits(0b1011) && !oddBits(0b1001) && oddBits(std::uint64_t{1} << 63));

// The index of the highest set bit of x, which must not be 0.  (63 xor the
// leading zeros, not 63 less them: the same for x not 0, and the compiler
// makes the xor one bit-scan instruction.)
constexpr unsigned topBit(std::uint64_t x) {
  return 63u ^ static_cast<unsigned>(std::countl_zero(x));
}

// The bytes of word w that lie in [from, count).
constexpr std::uint64_t regionBits(std::size_t w, std::size_t from, std::size_t count) {
  const std::size_t low = wordBytes * w;
  std::uint64_t bits = ~std::uint64_t{0};
  if (from > low) bits <<= from - low;
  if (count < low + wordBytes) bits &= (std::uint64_t{1} << (count - low)) - 1;
  return bits;
}

// The bit of the region's last byte in word w.
constexpr unsigned lastBit(std::size_t w, std::size_t count) {
  const std::size_t low = wordBytes * w;
  return static_cast<unsigned>((count - low < wordBytes ? count - low : wordBytes) - 1);
}

// A word is partial when the region starts or ends inside it.
constexpr bool partialWord(std::size_t w, std::size_t from, std::size_t count) {
  return (w == from / wordBytes && from % wordBytes != 0) ||
         (w == (count - 1) / wordBytes && count % wordBytes != 0);
}

// The bits of x moved up one byte, bit 0 from the top bit of `before`.
constexpr std::uint64_t follow(std::uint64_t x, std::uint64_t before) {
  return (x << 1) | (before >> 63);
}

// The first byte that is not blank after each start, where a start that is
// itself not blank counts as its own first byte.  `carry` comes in as a
// start just before bit 0 and goes out set when a run of blanks from a start
// reaches past bit 63.  firstAfterBlanksOrBlank gives these bits with blanks
// among them, for a caller that keeps only bytes that are not blank anyway.
inline std::uint64_t firstAfterBlanksOrBlank(std::uint64_t starts, std::uint64_t blanks,
                                             std::uint64_t& carry) {
  starts |= carry;
  const std::uint64_t run = starts & blanks;
  const std::uint64_t sum = run + blanks;
  carry = sum < run ? 1 : 0;
  return sum | starts;
}

inline std::uint64_t firstAfterBlanks(std::uint64_t starts, std::uint64_t blanks,
                                      std::uint64_t& carry) {
  return firstAfterBlanksOrBlank(starts, blanks, carry) & ~blanks;
}

// The bits from each start on through the bits of `through`, up to the first
// bit that is not in it.
constexpr std::uint64_t runsFrom(std::uint64_t starts, std::uint64_t through) {
  const std::uint64_t run = starts & through;
  return (through & ~(run + through)) | run;
}
static_assert(runsFrom(0b0000'0100, 0b0111'1110) == 0b0111'1100);
static_assert(runsFrom(0b0010'0100, 0b1111'0111) == 0b1110'0100);
static_assert(runsFrom(0b0000'1010, 0b0011'1110) == 0b0011'1110);

// The inside-quote bits of a word whose openers are known: the quotes that
// the byte before them (or before their spaces) would let open an item, a
// comma, a CR, an LF right after a CR, or a quote.  collectQuoted: inside
// quotes every quote closes the item; collectText and collectUnquoted:
// outside, an opener opens one and any other quote is data.  So an opener
// flips the inside-quote state and any other quote clears it, and the state
// after a byte is the parity of the openers since the last other quote:
// the prefix xor of the openers (`openers`, from the instruction set),
// flipped by a run from each other quote where it stands odd (a run from
// one where it stands even stops at once) up to the next other quote where
// it stands even.  `inQuotes` is all ones inside quotes before the word,
// else 0.
constexpr std::uint64_t insideOfOpeners(std::uint64_t quote, std::uint64_t opener,
                                        std::uint64_t openers, std::uint64_t inQuotes) {
  const std::uint64_t other = quote & ~opener;
  return openers ^ runsFrom(other | (inQuotes & 1), ~(other & ~openers));
}
// Openers at 1 and 7, others at 3 (closing), 5 (data) and 9 (closing).
static_assert(insideOfOpeners(0b10'1010'1010, 0b00'1000'0010, prefixXorByShifts(0b00'1000'0010),
                              0) == 0b01'1000'0110);
// Entered inside quotes: another at 2 closes, an opener at 4 opens.
static_assert(insideOfOpeners(0b1'0100, 0b1'0000, prefixXorByShifts(0b1'0000), ~std::uint64_t{0}) ==
              (~std::uint64_t{0} << 4 | 0b11));

// Rounds of quotedWordEnds's guess at the quotes that open or close items,
// after which a word it has not settled is left in doubt.
inline constexpr unsigned guessRounds = 8;

// The first guess of quotedWordEnds at the quotes of a word that open or
// close items: every quote, except those of an unquoted item the word starts
// inside of.  After a word with quotes that were data, so are the quotes
// right after a tab or an LF that no CR comes right before, and those after
// them in their item: the quotes of an item that starts with a tab, or with
// the LF after a closing quote.
inline std::uint64_t firstToggles(const Masks& m, const Carry& c) {
  const std::uint64_t seps = m.comma | m.cr;
  // Inside an unquoted item at the start of the word, the quotes up to the
  // comma or CR that ends it are data.
  const std::uint64_t inItem = (c.inQuotes | c.beforeItem | c.afterClose) == 0 ? 1 : 0;
  std::uint64_t toggles = m.quote & ~runsFrom(inItem, ~seps);
  if (c.dataQuotes) {
    std::uint64_t none = 0;
    const std::uint64_t lone = m.lf & ~((m.cr << 1) | c.crEnd);
    const std::uint64_t data = m.quote & firstAfterBlanks((m.tab | lone) << 1, m.space, none);
    toggles &= ~runsFrom(data, ~seps);
  }
  return toggles;
}

// The rules of one word: its item ends, from its masks (bytes outside the
// region cleared); `doubt` gets a bit set where the text input would not
// read the word the way the rules do, and `unusual` one where the word has
// what the ways through whole buffers refuse (an LF that is data, a quote
// that is data, an item ended by a byte after a closing quote).  `outside`
// marks the bytes not in the region, which count as blanks so that the
// carries run through them; `last` is the bit of the region's last byte.
// `toggles` is the first guess (firstToggles) and `guessInside` its prefix
// xor, from the instruction set's own (the rules are compiled for no
// instruction set in particular, so they take the shifts for any later
// guess).
//
// Which quotes open or close an item depends on where items start, which
// depends on the quotes, so the rules guess and check.  A guess is right
// when every quote it takes opens an item at an item start or closes one,
// and every quote it leaves is outside quotes and at no item start: then,
// at the first byte where it differed from the text input, it would have
// failed one of those tests.  A wrong guess is mended from its first fault
// on: an opening quote that is at no item start is data in an unquoted item
// (collectUnquoted), and so is every quote after it up to the comma or CR
// that ends the item; a quote left out that is inside quotes or at an item
// start is taken back.
inline std::uint64_t quotedWordEnds(const Masks& m, std::uint64_t toggles,
                                    std::uint64_t guessInside, std::uint64_t outside, unsigned last,
                                    Carry& c, std::uint64_t& doubt, std::uint64_t& unusual) {
  const std::uint64_t seps = m.comma | m.cr;
  const std::uint64_t before = 0 - c.inQuotes;
  std::uint64_t inside = 0, close = 0, virt = 0, startRun = 0, closeRun = 0;
  std::uint64_t ends = 0, crEnd = 0, lfEnd = 0;
  for (unsigned round = 0;; ++round) {
    inside = (round == 0 ? guessInside : prefixXorByShifts(toggles)) ^ before;
    const std::uint64_t open = toggles & inside;
    close = toggles & ~inside;
    // collectUnquoted: a comma or a CR outside quotes ends the item.
    ends = seps & ~inside;
    crEnd = m.cr & ~inside;
    // consumeLineEnd: the LF right after a CR that ends an item belongs to
    // that line end.
    lfEnd = m.lf & ((crEnd << 1) | c.crEnd);
    // collectQuoted: after a closing quote and its spaces, a comma or CR
    // ends the item; any other byte ends it too, unread: it is the first
    // byte of the next item.  Such an end is marked at that byte.
    closeRun = c.afterClose;
    virt = firstAfterBlanks(close << 1, m.space | outside, closeRun) & ~seps;
    // collectText: a quote opens an item only as the first byte after an
    // item end and its spaces.
    startRun = c.beforeItem;
    const std::uint64_t starts =
        firstAfterBlanks(ends << 1, m.space | lfEnd | outside, startRun) | virt;
    const std::uint64_t dataOpen = open & ~starts;
    const std::uint64_t missed = m.quote & ~toggles & (inside | starts);
    if ((dataOpen | missed) == 0) break;
    if (round + 1 == guessRounds) {
      doubt |= dataOpen | missed;
      break;
    }
    toggles = (toggles & ~runsFrom(dataOpen, ~seps)) | missed;
  }
  const std::uint64_t lfData = m.lf & ~inside & ~lfEnd;
  // collectUnquoted: LFs, and a CR right after them, are dropped, so such a
  // CR ends nothing.  readByte: NUL and 0x1A.
  doubt |= m.stop | (crEnd & ((lfData << 1) | c.lfData));
  unusual |= lfData | virt | (m.quote & ~toggles);
  c.dataQuotes = (m.quote & ~toggles) != 0;
  c.beforeItem = startRun | ((ends >> last) & 1);
  c.afterClose = closeRun | ((close >> last) & 1);
  c.inQuotes = (inside >> last) & 1;
  c.crEnd = (crEnd >> last) & 1;
  c.lfData = (lfData >> last) & 1;
  return ends | virt;
}

// Where the runs of blanks of quotesAmongBlanks stand at the end of a word,
// each 0 or 1: a run from a closing quote, and one from an unquoted byte,
// reaches past the last bit.
struct BlankRuns {
  std::uint64_t afterClose = 0;
  std::uint64_t afterUnquoted = 0;
};

// The quote rules of quotedWordEnds for one word of a buffer in which every
// LF follows a CR and every quote opens or closes an item (a buffer with a
// quote that is data goes to the word by word way): every LF outside quotes
// is then a line end, and `blanks`
// (spaces and LFs) are all the blanks there are.  Outside quotes a byte that
// is not blank is an item end, a quote, or an unquoted byte, so the two rules
// come down to what follows a closing quote and what follows an unquoted
// byte, one run of blanks each:
// - collectQuoted: the first byte after a closing quote and its blanks is an
//   item end (any other ends the item unread, which this way leaves to the
//   word by word way);
// - collectText: an opening quote follows an item end and its blanks; the
//   byte before those blanks is then no closing quote (the rule above) and
//   no unquoted byte (this one).  A word with no unquoted byte, entered
//   outside an unquoted item, has nothing to test here.
// `ends` are the item ends (outside quotes), `inside` the inside-quote bits;
// the bits returned are where the text input would read the word otherwise.
inline std::uint64_t quotesAmongBlanks(std::uint64_t ends, std::uint64_t quote,
                                       std::uint64_t blanks, std::uint64_t inside,
                                       BlankRuns& runs) {
  const std::uint64_t close = quote & ~inside;
  std::uint64_t doubt =
      firstAfterBlanksOrBlank(close << 1, blanks, runs.afterClose) & ~(blanks | ends);
  runs.afterClose |= close >> 63;
  const std::uint64_t unquoted = ~(blanks | inside | quote | ends);
  if ((unquoted | runs.afterUnquoted) != 0) {
    // (An opening quote is no blank.)
    doubt |= firstAfterBlanksOrBlank(unquoted << 1, blanks, runs.afterUnquoted) & quote & inside;
    runs.afterUnquoted |= unquoted >> 63;
  }
  return doubt;
}

// The rules above with every quote mask empty, for a word without quotes,
// entered outside quotes and not right after a closing one.
inline std::uint64_t quoteFreeWordEnds(const Masks& m, std::uint64_t outside, unsigned last,
                                       Carry& c, std::uint64_t& doubt) {
  // No item has started after the last item end when only blanks follow it.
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

// The item ends of a classified buffer as the pass takes them, into a
// `found` that comes in as made: the parity and the last three, newest
// first, or in the usual case, where the last word holds three or more,
// that word's.  (Each field is stored as itself: a Found built apart and
// copied would be loaded whole from narrower stores, which waits for them.)
inline void noteFound(const Words& words, std::size_t from, std::size_t count, Found& found) {
  found.doubt = words.doubt != 0;
  found.odd = oddBits(words.parity);
  const std::size_t lastWord = (count - 1) / wordBytes;
  const std::uint64_t last = words.ends[lastWord];
  const std::uint64_t two = last & (last - 1);
  if ((two & (two - 1)) != 0) {
    found.wordAt = static_cast<std::uint16_t>(wordBytes * lastWord);
    found.wordEnds = last;
    return;
  }
  unsigned n = 0;
  for (std::size_t w = lastWord + 1; n < 3 && w-- > from / wordBytes;) {
    for (std::uint64_t m = words.ends[w]; m != 0 && n < 3;) {
      const unsigned top = topBit(m);
      found.last[n++] = static_cast<std::uint16_t>(wordBytes * w + top);
      m &= ~(std::uint64_t{1} << top);
    }
  }
  found.count = n;
}

}  // namespace tavik::pairs::rules
