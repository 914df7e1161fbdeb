// The classifiers of the log scan's pass (files/input/pair_scan.cpp): what
// one buffer of the log holds for the pass.  A classifier reads the bytes of
// a buffer as the text input would read them, item after item, and gives
// where the items end, or that it cannot be sure of the buffer.  Each path
// of ScanPath has one; the pass calls the one chosen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "files/input/pair_scan.h"

namespace tavik::pairs {

// Where the text input stands after the last byte of a buffer, each 0 or 1;
// all 0 is inside an unquoted item.
struct Carry {
  std::uint64_t inQuotes = 0;  // inside a quoted item (collectQuoted)
  std::uint64_t beforeItem =
      1;  // only blanks since the last item end: no item has started (collectText)
  std::uint64_t afterClose = 0;  // a quoted item has just closed, only spaces since
  std::uint64_t crEnd = 0;       // the last byte is a CR that ends an item (consumeLineEnd)
  std::uint64_t lfData = 0;      // the last byte is an LF outside quotes that is no line end
  // Not a carry but a guess: the last full buffer held a quote, one that
  // may open an item, so the next is classified with the quotes first.
  std::uint64_t quoted = 0;
  // Another: the last full buffer with quotes had blanks beside them.
  std::uint64_t blanks = 0;
  // And another: the last full buffer held what the ways with quotes
  // refuse (quotes that are data, items a byte after a closing quote ends,
  // LFs that are data), so the next goes past them (bit 0).  Bits 1 and 2
  // are not a guess but a carry of the way with quotes that are data
  // (dataQuotesWay) reading by toggles: the last buffer it so took ended
  // inside an unquoted item that began with a quote that is data (1), and
  // the quotes read as opening and closing stand inside quotes there (2).
  // Bit 0 is then set too, so the next buffer goes to that way, which sets
  // them anew, or to the word by word way or the quote-free way, which clear
  // them.  Bits 3 to 10 belong to pastQuoteWays() in pair_ways.inl; bits 6
  // to 10 are set with or without bit 0.
  std::uint64_t pastQuoteWays = 0;
  // And one for the rules of a word: the word before held quotes that are
  // data.
  std::uint64_t dataQuotes = 0;
};

// What the pass needs of one buffer: whether it may take it, whether it
// holds an odd number of item ends, and the last three of them (offsets in
// the buffer, the newest first; `count` of them, fewer when the buffer has
// fewer).  A classifier whose last word holds three or more may give that
// word's item ends instead, one bit a byte, with the word's offset: the pair
// boundary then lies in that word, and the pass takes the last three from
// them only when it hands the kept bytes over.
struct Found {
  bool doubt = false;
  bool odd = false;
  unsigned count = 0;
  std::uint16_t last[3] = {0, 0, 0};
  std::uint16_t wordAt = 0;
  std::uint64_t wordEnds = 0;
};

// Classifies data[from, count); `carry` comes in as where the bytes before
// left the text input and goes out as where these leave it.  On the vector
// paths data[0, count) may be a batch of up to batchBuffers whole buffers,
// read one after another, which the ways through whole buffers take at once
// or in parts; the portable path is given one buffer at a time.
using Classify = void (*)(const unsigned char* data, std::size_t from, std::size_t count,
                          Carry& carry, Found& found);

// Whether a whole buffer holds a 0x1A, the end of the data: the pass reads
// no further in a batch after one that does, since the statements would
// not.
using HoldsMark = bool (*)(const unsigned char* data);

// The portable path: a table-driven automaton over the bytes
// (pair_bytes.cpp), the path a 386 runs.
void classifyBytes(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
                   Found& found);

#if TAVIK_SCAN_SIMD
// The vector paths (pair_masks.cpp): bit masks 64 bytes at a time.
void classifySse2(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
                  Found& found);
void classifyAvx2(const unsigned char* data, std::size_t from, std::size_t count, Carry& carry,
                  Found& found);
bool holdsMarkSse2(const unsigned char* data);
bool holdsMarkAvx2(const unsigned char* data);
#endif

// Whether this build and this processor have `path`.
bool processorHas(ScanPath path);

// Counts the buffers taken by `way`: one, or those of a batch.
extern std::array<std::uint64_t, scanWays> buffersBy;
inline void countBuffers(ScanWay way, std::size_t buffers = 1) {
  buffersBy[static_cast<std::size_t>(way)] += buffers;
}

}  // namespace tavik::pairs
