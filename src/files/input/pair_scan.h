// The log scan's pass over whole buffers.
//
// The main sequence reads the log as pairs of items, an end-of-file test
// before each pair, and only the last pair counts.  Once a channel is read
// that way (readInPairs), its end-of-file test hands the buffers ahead to
// this pass.  The pass reads them exactly as the statements would (one read
// each time the buffer is used up), finds where every item ends, and keeps
// only the bytes after the third-last item end: whatever follows, the last
// pair lies in them.  When a read gives nothing or fails, the statements
// read the kept bytes and then meet that end or that failure themselves, so
// the names, the errors and their locations are the ones the statements give
// reading every byte.
//
// A buffer the pass cannot be sure of goes to the statements whole: one with
// a NUL or 0x1A, a quote that does not open an item (inside an unquoted item,
// or after a tab), a byte other than blanks, comma or CR after a closing
// quote, an LF followed by a CR, or an item too long to keep.  The pass takes
// over again at the first end-of-file test after the next read.
#pragma once

#include <cstdint>

#include "files/files.h"

namespace tavik {

// From here on the channel is read in pairs: the end-of-file test, then two
// items, and again.  Changes nothing else, stores nothing and cannot fail; a
// number that names no open Input channel on a disk file is left alone.
void readInPairs(Files& files, int number);

// The pass, run by the end-of-file test of a channel read in pairs.  Never
// raises: a failed read is kept for the statements to meet.
void passPairs(Files& files, Channel& channel);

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

}  // namespace tavik
