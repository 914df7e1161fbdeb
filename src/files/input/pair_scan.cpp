#include "files/input/pair_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "files/input/pair_classify.h"

namespace tavik {

namespace pairs {

std::array<std::uint64_t, scanWays> buffersBy{};

#if TAVIK_SCAN_SIMD

// The AVX2 target takes in SSE4.2 and POPCNT too, which the compiler uses
// where it sees fit (the parity of a buffer's item ends is one).
bool processorHas(ScanPath path) {
  if (path != ScanPath::avx2) return true;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("popcnt");
}

#else

bool processorHas(ScanPath path) {
  return path == ScanPath::scalar;
}

#endif

}  // namespace pairs

namespace {

constexpr unsigned char CR = 0x0D, LF = 0x0A, COMMA = 0x2C;

struct Chosen {
  bool made = false;
  ScanPath path = ScanPath::scalar;
  pairs::Classify classify = pairs::classifyBytes;
  // The test of a buffer for the end of the data, on a path that takes
  // batches; none on the portable path, which is given one buffer a read.
  pairs::HoldsMark holdsMark = nullptr;
};
Chosen chosen;

Chosen chosenFor(ScanPath path) {
#if TAVIK_SCAN_SIMD
  if (path == ScanPath::avx2) return {true, path, pairs::classifyAvx2, pairs::holdsMarkAvx2};
  if (path == ScanPath::sse2) return {true, path, pairs::classifySse2, pairs::holdsMarkSse2};
#endif
  return {true, path, pairs::classifyBytes, nullptr};
}

const Chosen& choice() {
  if (!chosen.made) {
    ScanPath best = ScanPath::scalar;
    for (ScanPath p : {ScanPath::sse2, ScanPath::avx2}) {
      if (pairs::processorHas(p)) best = p;
    }
    chosen = chosenFor(best);
  }
  return chosen;
}

// One run of the pass.  Offsets count bytes of the file from the first byte
// of the buffer the pass started in; the byte at offset i is ring()[i %
// capacity].
class Pass {
 public:
  Pass(Files& files, const Channel& channel)
      : files_(files),
        channel_(channel),
        scan_(*channel.pairScan),
        ring_(channel.pairScan->ring()),
        classify_(choice().classify),
        holdsMark_(choice().holdsMark),
        fileStart_(channel.read.bufferOffset),
        start_(channel.read.readPos),
        end_(channel.read.readCount),
        keptFrom_(start_) {}

  // True when the pass took the rest of the buffer (see passPairs).
  bool run() {
    // The statements go on in the channel's buffer if the pass cannot take
    // it; otherwise the pass reads on from its end, in the ring.
    const std::size_t count = channel_.read.readCount;
    std::memcpy(ring_, channel_.buffer.data(), count);
    if (!take(ring_, channel_.read.readPos, count, 0)) {
      scan_.mode = PairScan::Mode::waiting;
      return false;
    }
    for (;;) {
      const auto at = static_cast<std::size_t>(end_ % PairScan::capacity);
      unsigned char* const data = ring_ + at;
      // The byte before a buffer is the one read before it, at the start of
      // the ring too, for the classifiers that look one byte back.
      if (at == 0) ring_[-1] = ring_[PairScan::capacity - 1];
      // A read, or a batch of them, each into the ring after the last.
      const std::size_t reads = readsAt(at);
      std::size_t got = 0;
      TransferResult r{};
      for (std::size_t n = 0; n < reads; ++n) {
        // The statements read nothing after a 0x1A, the end of the data.
        if (n != 0 && holdsMark_(data + got - diskBufferSize)) break;
        r = files_.host.read(channel_.file, data + got, channel_.bufferSize);
        if (r.fault != Fault::none || r.count == 0) break;
        got += r.count;
        if (r.count < channel_.bufferSize) break;
      }
      if (at + got > PairScan::capacity) {
        std::memcpy(ring_, ring_ + PairScan::capacity, at + got - PairScan::capacity);
      }
      const std::uint64_t bufferStart = end_;
      end_ += got;
      // A read that gave nothing or failed: the bytes of the batch before it,
      // if any, go to the statements unclassified, with the kept bytes.
      if (r.fault != Fault::none || r.count == 0) {
        finish(r.fault);
        return true;
      }
      // The whole buffers at once, then what a short read gave.
      const std::size_t whole = got - got % diskBufferSize;
      if (!take(data, 0, whole, bufferStart) ||
          !take(data + whole, 0, got - whole, bufferStart + whole)) {
        handOver(PairScan::Mode::waiting);
        return true;
      }
    }
  }

  // The file offset after the last byte the pass read.
  std::int64_t readOn() const { return fileStart_ + static_cast<std::int64_t>(end_); }

 private:
  // Classifies data[from, count), the bytes from offset bufferStart on, and
  // keeps the bytes after the last pair boundary; false when the statements
  // must read them.
  bool take(const unsigned char* data, std::size_t from, std::size_t count,
            std::uint64_t bufferStart) {
    if (from >= count) return true;
    pairs::Found found;
    classify_(data, from, count, carry_, found);
    if (found.doubt) return false;
    odd_ = odd_ != found.odd;
    if (found.wordEnds != 0) {
      // The last pair boundary lies in that word, fewer than keepLimit bytes
      // back; where exactly is needed only when the kept bytes are handed
      // over.
      wordEnds_ = found.wordEnds;
      wordAt_ = bufferStart + found.wordAt;
      return true;
    }
    noteEnds(found, bufferStart);
    const std::uint64_t keepFrom = boundary();
    if (end_ - keepFrom > keepLimit) return false;
    keptFrom_ = keepFrom;
    return true;
  }

  // The reads to make before the bytes are classified: one, or on a path
  // that takes batches a batch of whole buffers, as many as fit before the
  // ring's end and beside the kept bytes (take leaves room for one).
  std::size_t readsAt(std::size_t at) const {
    if (holdsMark_ == nullptr || at % diskBufferSize != 0 ||
        channel_.bufferSize != diskBufferSize) {
      return 1;
    }
    const auto kept = static_cast<std::size_t>(end_ - (wordEnds_ != 0 ? wordAt_ : keptFrom_));
    const std::size_t room =
        std::min<std::size_t>(PairScan::capacity - at, PairScan::capacity - kept) / diskBufferSize;
    return std::clamp<std::size_t>(room, 1, pairs::batchBuffers);
  }

  // The last three item ends, newest first.
  void noteEnds(const pairs::Found& found, std::uint64_t bufferStart) {
    if (found.count == 3) {
      ends_ = {bufferStart + found.last[0], bufferStart + found.last[1],
               bufferStart + found.last[2]};
      endCount_ = 3;
      wordEnds_ = 0;
      return;
    }
    endsFromWord();
    // Fewer: those of the buffer, then those from before.  They are
    // gathered in registers: copying an array of them just stored one by
    // one would load them as a whole, which waits for the stores.
    std::uint64_t kept[3] = {0, 0, 0};
    unsigned n = 0;
    const auto note = [&](std::uint64_t end) {
      if (n == 0) kept[0] = end;
      if (n == 1) kept[1] = end;
      if (n == 2) kept[2] = end;
      ++n;
    };
    for (unsigned i = 0; i < found.count; ++i) note(bufferStart + found.last[i]);
    for (unsigned i = 0; n < 3 && i < endCount_; ++i) note(ends_[i]);
    ends_ = {kept[0], kept[1], kept[2]};
    endCount_ = n;
  }

  // The last three item ends from the word of item ends noted last, if it
  // is still to be read.
  void endsFromWord() {
    if (wordEnds_ == 0) return;
    std::uint64_t m = wordEnds_;
    for (std::uint64_t& end : ends_) {
      const auto top = static_cast<unsigned>(std::bit_width(m) - 1);
      end = wordAt_ + top;
      m &= ~(std::uint64_t{1} << top);
    }
    endCount_ = 3;
    wordEnds_ = 0;
  }

  // Where the last whole pair before the last item end ends: after the
  // second-last item end when the count is odd, else after the third-last,
  // or the start when there is none.  That item end is followed by another,
  // so the byte after it is known.
  // The kept bytes start at the last boundary, so the bytes of an item end
  // are looked at only when it first becomes the one the boundary follows.
  std::uint64_t boundary() {
    const unsigned k = odd_ ? 1 : 2;
    if (k >= endCount_) return start_;
    const std::uint64_t end = ends_[k];
    if (!boundaryKnown_ || end != boundaryEnd_) {
      boundaryKnown_ = true;
      boundaryEnd_ = end;
      boundary_ = end + afterEnd(byteAt(end), byteAt(end + 1));
    }
    return boundary_;
  }

  // Where the next item starts, from an item end: after its comma, after its
  // CR and the LF that comes with it, or at the byte after a closing quote
  // that ended the item unread.
  static unsigned afterEnd(unsigned char end, unsigned char next) {
    if (end == CR) return next == LF ? 2 : 1;
    return end == COMMA ? 1 : 0;
  }

  // A byte of the last `capacity` read; an older one is garbage, which can
  // only move a boundary that is too far back to keep anyway.
  unsigned char byteAt(std::uint64_t at) const {
    return ring_[static_cast<std::size_t>(at % PairScan::capacity)];
  }

  // The read gave nothing or failed: the statements read the kept bytes and
  // then meet that result.
  void finish(Fault fault) {
    scan_.readAhead = true;
    scan_.readAheadFault = fault;
    handOver(PairScan::Mode::finished);
  }

  // The statements read the kept bytes, then what comes after them.
  void handOver(PairScan::Mode mode) {
    if (wordEnds_ != 0) {
      endsFromWord();
      keptFrom_ = boundary();
    }
    scan_.mode = mode;
    scan_.keptStart = static_cast<std::uint16_t>(keptFrom_ % PairScan::capacity);
    scan_.keptSize = static_cast<std::uint16_t>(end_ - keptFrom_);
    scan_.keptPos = 0;
    scan_.keptOffset = fileStart_ + static_cast<std::int64_t>(keptFrom_);
  }

  // Kept bytes after a boundary, at most: the rest of the ring takes the
  // next read, and the kept bytes with it when the statements must read it.
  static constexpr std::size_t keepLimit = PairScan::capacity - diskBufferSize;

  Files& files_;
  const Channel& channel_;
  PairScan& scan_;
  unsigned char* const ring_;
  const pairs::Classify classify_;
  const pairs::HoldsMark holdsMark_;
  const std::int64_t fileStart_;  // the file offset of offset 0
  const std::uint64_t start_;
  std::uint64_t end_;       // the offset after the last byte read
  std::uint64_t keptFrom_;  // the last pair boundary that could be kept
  pairs::Carry carry_;
  // The item ends of the last word with three or more, when the last
  // buffer had it (see Found), and its offset; 0 once read into ends_.
  std::uint64_t wordEnds_ = 0;
  std::uint64_t wordAt_ = 0;
  std::array<std::uint64_t, 3> ends_{};
  unsigned endCount_ = 0;
  bool odd_ = false;
  bool boundaryKnown_ = false;
  std::uint64_t boundaryEnd_ = 0;
  std::uint64_t boundary_ = 0;
};

}  // namespace

void readInPairs(Files& files, int number) {
  Channel* const channel = findChannel(files, number);
  if (!channel || channel->mode != ChannelMode::Input || channel->device || channel->pairScan) {
    return;
  }
  // The ring is an aid, not a need: without room for it the statements read
  // every byte.  The new-handler, which would raise, is put aside for this
  // one allocation.
  const std::new_handler handler = std::set_new_handler(nullptr);
  channel->pairScan.reset(new (std::nothrow) PairScan);
  std::set_new_handler(handler);
}

void stopReadingInPairs(Files& files, int number) {
  if (Channel* const channel = findChannel(files, number)) channel->pairScan.reset();
}

bool passPairs(Files& files, const Channel& channel, std::int64_t& readOn) {
  channel.pairScan->keptSize = 0;
  channel.pairScan->keptPos = 0;
  Pass pass(files, channel);
  if (!pass.run()) return false;
  readOn = pass.readOn();
  return true;
}

TransferResult fillAfterPass(Files& files, Channel& channel, std::int64_t& at) {
  PairScan& scan = *channel.pairScan;
  if (scan.keptPos < scan.keptSize) {
    // A fill ends where the kept bytes wrap round the ring.
    const std::size_t index = (scan.keptStart + scan.keptPos) % PairScan::capacity;
    const std::size_t n = std::min({std::size_t{scan.keptSize} - scan.keptPos,
                                    std::size_t{channel.bufferSize}, PairScan::capacity - index});
    std::memcpy(channel.buffer.data(), scan.ring() + index, n);
    at = scan.keptOffset + scan.keptPos;
    scan.keptPos = static_cast<std::uint16_t>(scan.keptPos + n);
    return {n, Fault::none};
  }
  if (scan.readAhead) return {0, scan.readAheadFault};
  if (scan.mode == PairScan::Mode::waiting) scan.mode = PairScan::Mode::ready;
  return files.host.read(channel.file, channel.buffer.data(), channel.bufferSize);
}

ScanPath scanPath() {
  return choice().path;
}

bool useScanPath(ScanPath path) {
  if (!pairs::processorHas(path)) return false;
  chosen = chosenFor(path);
  return true;
}

std::uint64_t buffersTaken(ScanWay way) {
  return pairs::buffersBy[static_cast<std::size_t>(way)];
}

const char* scanPathName(ScanPath path) {
  switch (path) {
    case ScanPath::avx2:
      return "avx2";
    case ScanPath::sse2:
      return "sse2";
    case ScanPath::scalar:
      break;
  }
  return "scalar";
}

}  // namespace tavik
