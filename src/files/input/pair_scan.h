// The log scan's pass over whole buffers.
//
// The main sequence reads the log as pairs of items, an end-of-file test
// before each pair, and only the last pair counts.  Once a channel is read
// that way (readInPairs), its end-of-file test hands the buffers ahead to
// this pass.  The pass reads them exactly as the statements would (one read
// each time the buffer is used up; on the vector paths up to a batch of
// them before it classifies them), finds where every item ends, and keeps
// only the bytes after the third-last item end: whatever follows, the last
// pair lies in them.  When a read gives nothing or fails, the statements
// read the kept bytes and then meet that end or that failure themselves, so
// the names, the errors and their locations are the ones the statements give
// reading every byte.
//
// A buffer the pass cannot be sure of goes to the statements whole: one with
// a NUL or 0x1A, an LF that is data followed by a CR, or an item too long to
// keep.  The pass takes over again at the first end-of-file test after the
// next read.
#pragma once

#include <array>
#include <cstdint>

#include "files/files.h"

// Vector paths only on x86-64, where SSE2 is always there and AVX2 may be;
// a build with TAVIK_SCALAR_ONLY, or for any other processor, has the
// portable path alone.
#if !defined(TAVIK_SCALAR_ONLY) && (defined(__x86_64__) || defined(_M_X64)) && \
    defined(__SSE2__) && defined(__GNUC__)
#define TAVIK_SCAN_SIMD 1
#else
#define TAVIK_SCAN_SIMD 0
#endif

namespace tavik::pairs {

// The whole buffers a vector path takes at once, at most: the pass reads a
// batch of them before it classifies them, so that what a classifier does
// once a call (the choice of a way, its setup and carries, the last item
// ends) is done once for the batch, and the classifier runs longer between
// reads (bench/README.md).  The portable path takes one buffer at a time.
inline constexpr std::size_t batchBuffers = TAVIK_SCAN_SIMD ? 16 : 1;

}  // namespace tavik::pairs

namespace tavik {

// The pass of one channel read in pairs.  It exists from readInPairs until
// the channel is closed, so that no other channel carries the ring.
struct PairScan {
  enum class Mode : std::uint8_t {
    ready,     // the next end-of-file test runs the pass
    waiting,   // the statements read the buffer; ready again after the next read
    finished,  // the pass met the end of the data or a failed read
  };
  Mode mode = Mode::ready;
  // The pass reads the log into a ring of `capacity` bytes; the ring index of
  // a byte is its offset from where the pass started, modulo `capacity`.  A
  // read that runs past the end of the ring lands in the spare bytes after
  // it and is copied to its start.
  // Two batches, or eight buffers where there are no vector paths.
  static constexpr std::size_t capacity =
      (2 * pairs::batchBuffers < 8 ? 8 : 2 * pairs::batchBuffers) * diskBufferSize;
  // Bytes of the file that the pass kept for the statements, handed out by
  // the next fills of the buffer: the ring's bytes from keptStart on, of
  // which [keptPos, keptSize) are still to go.
  std::uint16_t keptStart = 0;
  std::uint16_t keptSize = 0;
  std::uint16_t keptPos = 0;
  std::int64_t keptOffset = 0;  // the file offset of the first kept byte
  // The pass made the read that comes after the kept bytes, and it gave
  // nothing or failed with readAheadFault: the fill after them gives that
  // result instead of reading again.
  bool readAhead = false;
  Fault readAheadFault = Fault::none;

  // The ring, starting on a 64-byte boundary, so that the pass's reads and
  // its loads of 16, 32 or 64 bytes stay within cache lines.  At least two
  // bytes before it may be read (the classifiers load from one and two
  // bytes back): once the ring has wrapped, the pass keeps in the byte right
  // before it the byte read before the ring's first one.
  unsigned char* ring() {
    unsigned char* const after = storage_.data() + 2;
    return after + (-reinterpret_cast<std::uintptr_t>(after) & 63);
  }

 private:
  std::array<unsigned char, 2 + 63 + capacity + diskBufferSize> storage_{};
};

// From here on the channel is read in pairs: the end-of-file test, then two
// items, and again.  Makes the channel's pass and ring, changes nothing else
// and cannot fail: a number that names no open Input channel on a disk file
// is left alone, and so is a channel when memory has no room for the ring
// (its statements then read every byte, with the same results).
void readInPairs(Files& files, int number);
// Ends the reading in pairs of channel `number`, which is read no further:
// its pass and ring go back to the memory they came from.
void stopReadingInPairs(Files& files, int number);

// The pass, run by the end-of-file test of a channel read in pairs.  Never
// raises: a failed read is kept for the statements to meet.  It reads the
// channel's read state and leaves it to the text input to write.  True when
// the pass took the rest of the buffer: the buffer is then used up, and the
// bytes that come next, from `readOn` on (the file offset after the pass's
// last read), are what fillAfterPass gives.
bool passPairs(Files& files, const Channel& channel, std::int64_t& readOn);

// What fills the buffer of a channel read in pairs: the bytes the pass kept,
// then the result of the read the pass made last, else a new read.  `at`
// comes in as the file offset where a read would continue and goes out as
// the file offset of the bytes given.
TransferResult fillAfterPass(Files& files, Channel& channel, std::int64_t& at);

// The code that classifies a buffer, chosen once from what the processor
// offers; tests and benchmarks may ask for a narrower one.
enum class ScanPath : std::uint8_t { scalar, sse2, avx2 };
ScanPath scanPath();
// Uses `path` from now on; false, changing nothing, when this build or this
// processor has no such path.
bool useScanPath(ScanPath path);
const char* scanPathName(ScanPath path);

// The ways a classifier takes a buffer: the automaton of the portable path;
// on the vector paths the word by word way, and the ways through whole
// buffers: without quotes, with quotes right against their item ends, with
// blanks beside quotes, with quotes that are data (in a buffer with CRs, in
// one without, and with blanks where the rules skip them), and with quotes
// read by what stands before them.
enum class ScanWay : std::uint8_t {
  automaton,
  words,
  quoteFree,
  quotesAgainstEnds,
  blanksBesideQuotes,
  dataQuotes,
  dataQuotesWithoutCrs,
  dataQuotesAmongBlanks,
  quotesByOpeners
};
inline constexpr std::size_t scanWays = 9;
// Buffers each way has been sure of since the program started, for the
// tests to see that a way is taken on the logs it is for.
std::uint64_t buffersTaken(ScanWay way);

}  // namespace tavik
