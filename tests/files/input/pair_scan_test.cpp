// The log scan with its pass over whole buffers, against the model of the
// text rules: the same names, the same error at the same step, and the same
// reads, on logs of every shape placed at every offset of a 64-byte block and
// read in buffers of every size, on every classifying path this build and
// processor have.
#include "files/input/pair_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "common/failing_new.h"
#include "common/log_shapes.h"
#include "common/raise.h"
#include "common/text_model.h"
#include "files/input/input.h"
#include "files/input/pair_classify.h"
#include "host/memory_host.h"
#include "runtime/run_time_error.h"

namespace tavik {
namespace {

using namespace std::string_literals;

const std::string logName = "C:\\BBS\\UPLOAD.LOG";

std::string shown(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += "[";
      out += digits[b >> 4];
      out += digits[b & 15];
      out += "]";
    }
  }
  return out.size() > 200 ? out.substr(0, 200) + "... (" + std::to_string(bytes.size()) + " bytes)"
                          : out;
}

std::string stepName(StepLocation at) {
  switch (at) {
    case testLogEnd:
      return "test log end";
    case readFirstName:
      return "read first name";
    case readLastName:
      return "read last name";
    default:
      return "location " + std::to_string(at);
  }
}

// How one scan of the log ended.
struct Outcome {
  std::string first, last;
  int error = 0;
  std::string step;  // of the error
  std::size_t reads = 0;
};

// The main sequence's scan of `log`, with reads of at most `block` bytes,
// and the nth read failing when `failingRead` is set.
Outcome scan(const std::string& log, std::size_t block, std::optional<int> failingRead = {}) {
  MemoryHost host;
  host.addFile(logName, log);
  if (failingRead) host.inject({MemoryHost::Call::read, Fault::other, logName, *failingRead, {}});
  if (block != diskBufferSize) {
    host.inject({MemoryHost::Call::read, Fault::none, logName, 0, block});
  }
  tavik::Run run(host);
  Names names;
  names.logFileName = "UPLOAD.LOG";
  Outcome out;
  out.error = raised(run, [&] { scanLog(run, names, false); });
  if (out.error != 0) out.step = stepName(run.location);
  out.first = names.firstName;
  out.last = names.lastName;
  for (const auto& c : host.calls()) out.reads += c.call == MemoryHost::Call::read ? 1 : 0;
  return out;
}

// What the model says of the same scan.
Outcome expected(const std::string& log, std::size_t block) {
  const model::Scan s = model::scanLog(log);
  Outcome out;
  out.error = s.error;
  if (s.failedStep) {
    out.step = *s.failedStep;
  } else {
    out.first = s.first;
    out.last = s.last;
  }
  out.reads = model::readsFor(s.bytesLookedAt, log.size(), block);
  return out;
}

void expectSame(const std::string& log, std::size_t block) {
  SCOPED_TRACE("log " + shown(log) + ", reads of " + std::to_string(block));
  const Outcome want = expected(log, block);
  const Outcome got = scan(log, block);
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.step, want.step);
  if (want.error == 0) {
    EXPECT_EQ(shown(got.first), shown(want.first));
    EXPECT_EQ(shown(got.last), shown(want.last));
  }
  EXPECT_EQ(got.reads, want.reads);
}

// Runs `check` once on every path this build and processor have.
template <typename Check>
void onEveryPath(Check check) {
  const ScanPath best = scanPath();
  for (ScanPath path : {ScanPath::scalar, ScanPath::sse2, ScanPath::avx2}) {
    if (!useScanPath(path)) continue;
    SCOPED_TRACE(std::string("path ") + scanPathName(path));
    check();
    if (::testing::Test::HasFailure()) break;
  }
  useScanPath(best);
}

const std::vector<std::size_t> readSizes = {512, 511, 100, 64, 7, 1};

// A log of `shape` whose lines start `shift` bytes later than they would:
// the first name of the first line is that much longer.
std::string shiftedLog(logs::Shape shape, std::size_t size, std::size_t shift, std::uint32_t seed) {
  logs::LogMaker maker(seed);
  return std::string(shift, 'S') + maker.log(shape, size);
}

TEST(PairScan, EveryShapeAtEveryBlockOffsetAndReadSize) {
  onEveryPath([] {
    for (logs::Shape shape : logs::allShapes) {
      SCOPED_TRACE(std::string(logs::shapeName(shape)));
      for (std::size_t shift = 0; shift < 64 && !::testing::Test::HasFailure(); ++shift) {
        const std::string log =
            shiftedLog(shape, 1200 + 7 * shift, shift, static_cast<std::uint32_t>(100 + shift));
        expectSame(log, readSizes[shift % readSizes.size()]);
      }
    }
  });
}

// What a way carries for itself goes with the buffers it took: an unquoted
// item that begins with a quote that is data, across buffers the way with
// quotes that are data takes (LF-only quoted lines before it), then plain
// lines the quote-free way takes, then from a buffer's first byte lines in
// which a byte after a closing quote ends an item unread.
TEST(PairScan, NoCarryOfOneWayOutlivesItsBuffers) {
  std::string log;
  while (log.size() < 3000) log += "\"Ann\",\"Lee\"\n";
  log += "\"Cy\"" + std::string(1100, 'x') + ",Dee\r\n";
  while (log.size() < 6000 || log.size() % diskBufferSize != 0) {
    const std::size_t left = diskBufferSize - log.size() % diskBufferSize;
    log += left > 12 ? "Bob,Ray\r\n" : std::string(left - 3, 'B') + ",\r\n";
  }
  for (int i = 0; i < 101; ++i) log += "\"E\"x,F\r\n";
  log += "Ann,Lee\r\n";
  onEveryPath([&] { expectSame(log, diskBufferSize); });
}

// Lines of every shape and of the bytes the pass leaves to the statements,
// in random order, with random tails (an odd item, trailing blanks, a cut
// line).
TEST(PairScan, MixedLinesAndTheBytesItCannotBeSureOf) {
  const std::vector<std::string> odd = {
      "Nu\0l,X\r\n"s, "Jo\"e,Sm\"ith\r\n", "\t\"Tab\",Quote\r\n", "\"Close\"d,X\r\n",
      "\"Q\"\t,X\r\n", "Lf\n\rCr,X\r\n", "A\r\n\n\rB,C\r\n", "\"Cr\r\nIn\",\"Quote\"\r\n",
      "\"Open\r\n", "  \"Sp\"  ,  \"Ace\"  \r", "A,B\r\r\n", ",,,\r\n", "\r\n",
      "Mark\x1a,After\r\n", std::string(700, ' ') + "Far,Away\r\n",
      // Short LF lines whose quotes the guess at
      // the quotes of a word mends one at a time.
      []() {
        std::string lines;
        for (int i = 0; i < 8; ++i) lines += " \"A,B\" , \"C\"\n";
        return lines;
      }(),
      std::string(5000, 'L') + ",Long\r\n"};
  const std::vector<std::string> tails = {"", " ", "   ", "X", "\"open", "A,", ",\r\n", "\x1a"};
  onEveryPath([&] {
    std::mt19937 rng(17);
    logs::LogMaker maker(18);
    for (int round = 0; round < 300 && !::testing::Test::HasFailure(); ++round) {
      std::string log;
      const std::size_t lines = maker.pick(0, 120);
      for (std::size_t i = 0; i < lines; ++i) {
        if (maker.pick(0, 9) == 0) {
          log += odd[maker.pick(0, odd.size() - 1)];
        } else {
          log += maker.line(logs::allShapes[maker.pick(0, logs::allShapes.size() - 1)]);
        }
      }
      log += tails[maker.pick(0, tails.size() - 1)];
      expectSame(log, readSizes[static_cast<std::size_t>(round) % readSizes.size()]);
    }
  });
}

// Each byte the pass must leave to the statements, and the halves of a CR LF,
// at the positions around the ends of 64-byte blocks and 512-byte buffers,
// with whole buffers of plain or quoted lines after them, so that what a
// buffer carries into the next is read by the ways through whole buffers.
TEST(PairScan, StopBytesAcrossBlockAndBufferEnds) {
  struct Pattern {
    std::string bytes;
    const char* what;
  };
  const std::vector<Pattern> patterns = {
      {"\0"s, "NUL"},
      {"\x1a", "end-of-file mark"},
      {"\"", "quote inside an item"},
      {"\t\"T\"", "quote after a tab"},
      {"\r\n\"Q\",\"R\"\r\n", "quoted line"},
      {"\r\n\"Q\"x,R\r\n", "byte after a closing quote"},
      {"\n\r", "LF then CR"},
      {"\r\n\r\n", "empty line"},
      {"\r\n\n\r", "line end, LF, CR"},
      {"\r\n", "line end"},
      {",\"a,b\r\nc\",", "quoted comma and line end"},
      {" \"Q,x\",R\r\n", "blank, then a quote inside an item"},
      {", \"Q,x\",R\r\n", "blank before an opening quote"},
      {",\"Q\"  ,R\r\n", "blanks after a closing quote"},
      // (The CR falls around the next buffer end but one.)
      {"\"Q" + std::string(510, '\n') + "\r", "quote inside an item, LFs, CR"},
      // (The CR falls on a buffer's first byte, after a buffer with CRs.)
      {"\"Q" + std::string(6, '\n') + "\r", "quote inside an item, a few LFs, CR"},
  };
  std::string plainLines, quotedLines;
  while (plainLines.size() < 1100) plainLines += "Ann,Lee\r\n";
  while (quotedLines.size() < 1100) quotedLines += "\"Ann\",\"Lee\"\r\n";
  onEveryPath([&] {
    for (const Pattern& p : patterns) {
      SCOPED_TRACE(p.what);
      for (std::size_t edge : {64u, 512u, 1024u}) {
        for (std::size_t at = edge - 8; at <= edge + 8; ++at) {
          std::string log;
          while (log.size() < at) log += "Joe,Smith\r\n";
          log.resize(at);
          log += p.bytes;
          expectSame(log + "Ann,Lee\r\nBo,Cy\r\n", 512);
          expectSame("A,B\r\n" + log + "Ann,Lee\r\nBo,Cy\r\nDi,Ed\r\n", 512);
          expectSame(log + plainLines + "Bo,Cy\r\n", 512);
          expectSame(log + quotedLines + "Bo,Cy\r\n", 512);
        }
      }
    }
  });
}

// Buffers of plain lines, one of them ending on the CR of a line end whose
// LF begins the next buffer, and a quoted item with a comma inside right
// after that LF, or an unquoted one and a quote.  At the start of a call
// the byte before the buffer may be none the pass read, so the carries must
// say whether such an LF ends a line: after a CR that ends an item it does,
// and the quote opens the item; after an LF that is data, or after a blank,
// it does not, and the quote is data.  (At each of 33 buffers in turn, so
// that some is the first of a call, after buffers the quote-free way took,
// however the pass makes its batches.)
TEST(PairScan, AQuoteAfterAnLfThatBeginsABuffer) {
  for (const char* end : {"\r", "\n", " "}) {
    for (const char* start : {"\n\"Q, R\",S\r\n", "\nQ\"R,S\r\n"}) {
      SCOPED_TRACE(std::string("before: ") + shown(end) + ", after: " + shown(start));
      for (int at = 1; at < 34 && !::testing::Test::HasFailure(); ++at) {
        SCOPED_TRACE(at);
        std::string log;
        for (int i = 0; i < 35; ++i) {
          std::string buffer = i == at ? start : "";
          while (buffer.size() + 9 < diskBufferSize) buffer += "Ann,Lee\r\n";
          buffer.resize(diskBufferSize - 1, 'X');
          log += buffer + (i + 1 == at ? end : "\n");
        }
        log += "Bo,Cy\r\n";
        onEveryPath([&] { expectSame(log, diskBufferSize); });
      }
    }
  }
}

// Lines of a shape a way through whole buffers is for, and one line of a
// pattern placed at every offset of two 64-byte words, the first ending a
// buffer and the second inside the next: the same names and reads
// as the statements on every path, and on the vector paths the lines the
// way's rules allow keep every full buffer on it (the word by word way takes
// only the last, partial one); the others are refused there.  The shapes:
// blanks beside quoted items, and LF-only lines of quoted items, where after
// each line's LF the quotes of the first item are data (the pattern follows
// an LF).
TEST(PairScan, LinesOfEachWayAtEveryWordOffset) {
  struct Pattern {
    logs::Shape shape;
    std::string bytes;
    bool taken;
    const char* what;
  };
  const logs::Shape blank = logs::Shape::blankQuoted, lf = logs::Shape::quotedLf;
  const std::vector<Pattern> patterns = {
      {blank, "Lee  ,  \"Q\"\r\n", true, "unquoted item, blanks, comma, blanks, quote"},
      {blank, "  \"Q\"  ,  Lee Ann  \r\n", true, "quoted item, then an unquoted one with blanks"},
      {blank, " \"Q\"" + std::string(70, ' ') + ",R\r\n", true, "blanks across a word end"},
      {blank, "\"Q\",,  \"R\"  \r\n", true, "an empty item between quoted ones"},
      {blank, "Lee  \"Q\" ,R\r\n", false, "blanks, then a quote inside an unquoted item"},
      {blank, "\"Q\"  Lee,R\r\n", false, "blanks after a closing quote, then a byte"},
      {blank, "\"Q\"  \"R\",S\r\n", false, "a quote after a closing quote and blanks"},
      {blank, "\t \"Q\",R\r\n", false, "a quote after a tab and a blank"},
      {blank, "\"Q\" \t,R\r\n", false, "a tab after a closing quote and a blank"},
      {lf, "\t\"Q\",\t\"R\"\r\n", true, "quotes after tabs"},
      {lf, "\t\"Q\",\t\"R\"\n", true, "quotes after a tab, then an LF"},
      {lf, "\"Q\nR\",\"S\"\n", true, "an LF inside quotes that are data"},
      {lf, "\"Q\",,\"R\"\n", true, "an empty item"},
      {lf, "\"Q\",R\r\n", true, "a line end, then a quoted item"},
      {lf, "\"Q\",\"R\"\"S\"\n", true, "a quote right after a closing quote"},
      {lf, "\"Q\"\"R\",\"S\"\n", true, "a quote right after quotes that are data"},
      {lf, "\"" + std::string(70, 'Q') + "\",\"R\"\n", true,
       "quotes that are data across a word end"},
      {lf, "\"Q, R\",\"S\"\n", true, "a comma between quotes that are data"},
      {lf, "O\"Q\"R\"S,\"T\"\n", true, "three quotes that are data in an item"},
      {lf, "\"Q, \"\"R\"\"\",S\n", true,
       "doubled quotes after a comma inside quotes that are data"},
      {lf, "O\"\"\"R,S\n", true, "quotes right after a quote that is data"},
      {lf, "O" + std::string(13, '"') + ",R\n", false,
       "more quotes after a quote that is data than are read"},
      // (These four with a comma inside quotes that are data beside them,
      // for the reading by openers.)
      {lf, "\"Q\",  \"R\"  \"S, U\", T\n\"A, B\" , C\n", true,
       "a quote after a closing quote and blanks"},
      {lf, "O\" \"R, S\", T\n\"A, B\" , C\n", true,
       "a blank, then a quote, after a quote that is data"},
      {lf, "X,\"Q\"\"S,U\",T\n\"A,B\",C\n", true, "a quote right after a closing quote"},
      {lf, "\"A, B\" ,X," + std::string(600, ' ') + "\"Q, R\",S\n", true,
       "blanks across a buffer end after a comma inside quotes that are data"},
      {lf, "O\"Q\"R,\"S\"\n", true, "a byte after quotes that are data"},
      {lf, "\"Q\",\"R\" \n", true, "a blank after a closing quote"},
      {lf, "\"Q\",  \"R\"\n", true, "blanks before an opening quote"},
      {lf, "\"Q\" ,\"R\"\n", true, "a blank after quotes that are data"},
      {lf, "\"Q\",\"R\"\n\r", false, "a CR after an LF that is data"},
  };
  onEveryPath([&] {
    const bool vector = scanPath() != ScanPath::scalar;
    for (const Pattern& p : patterns) {
      SCOPED_TRACE(p.what);
      // On LF-only lines, the way with quotes that are data in a buffer
      // without CRs, in the one with the pattern's CR, if any, and among
      // the pattern's blanks, or the way by openers.
      const auto taken = [&] {
        return p.shape == blank ? buffersTaken(ScanWay::blanksBesideQuotes)
                                : buffersTaken(ScanWay::dataQuotes) +
                                      buffersTaken(ScanWay::dataQuotesWithoutCrs) +
                                      buffersTaken(ScanWay::dataQuotesAmongBlanks) +
                                      buffersTaken(ScanWay::quotesByOpeners);
      };
      for (std::size_t shift = 0; shift < 128 && !::testing::Test::HasFailure(); ++shift) {
        logs::LogMaker maker(40);
        std::string log(shift, p.shape == blank ? ' ' : 'P');
        log += maker.log(p.shape, 1000) + (p.shape == lf ? "\n" : "") + p.bytes;
        log += maker.log(p.shape, 1800);
        const std::uint64_t words = buffersTaken(ScanWay::words);
        const std::uint64_t before = taken();
        expectSame(log, diskBufferSize);
        if (vector && p.taken) {
          EXPECT_EQ(buffersTaken(ScanWay::words) - words, 1u);
          EXPECT_EQ(taken() - before, log.size() / diskBufferSize);
        } else if (vector) {
          EXPECT_LT(taken() - before, log.size() / diskBufferSize);
        }
      }
    }
  });
}

// Every byte value in an item of the lines each way through whole buffers
// is for, in either half of a 32-byte vector: the same names and reads as
// the statements on every path, and on the vector paths every full buffer
// on the way unless the byte is one the way leaves to another: NUL and
// 0x1A (they stop or end the data) for all; for the way without CRs a CR,
// read with the line end rules; for the quote-free way a quote at an item
// start; for the way with quotes against item ends an LF (after no CR), and
// in an unquoted item a quote.
TEST(PairScan, EveryByteInAnItemOfEachWay) {
  struct Case {
    logs::Shape shape;
    const char* before;  // the line, up to the byte
    const char* after;
    ScanWay way;
    std::string leftToOthers;
    // Where the lines start later: the first name longer, or (where a quote
    // after other bytes would take the buffer off the way) a line before.
    bool lineBefore = false;
  };
  const std::vector<Case> cases = {
      {logs::Shape::quotedLf, "\n\"Q\",\"R", "S\"\n", ScanWay::dataQuotesWithoutCrs,
       std::string("\r\0\x1a", 3)},
      // Plain lines: the byte inside an item, where a quote is data, and at
      // an item start, where a quote opens an item (after a comma, a line
      // end, a space, and a CR that ends a line alone); and after an LF
      // that is data, where a CR is dropped and a quote is data.
      {logs::Shape::plain, "Q,R", "S\r\n", ScanWay::quoteFree, std::string("\0\x1a", 2)},
      {logs::Shape::plain, "Q,", "RS\r\n", ScanWay::quoteFree, std::string("\0\x1a\"", 3)},
      {logs::Shape::plain, "Q,RS\r\n", "T,U\r\n", ScanWay::quoteFree, std::string("\0\x1a\"", 3)},
      {logs::Shape::plain, "Q,RS\n", "T,U\r\n", ScanWay::quoteFree, std::string("\0\x1a\r", 3)},
      {logs::Shape::plain, "Q, ", "RS\r\n", ScanWay::quoteFree, std::string("\0\x1a\"", 3)},
      {logs::Shape::crOnly, "Q,RS\r", "T,U\r", ScanWay::quoteFree, std::string("\0\x1a\"", 3)},
      {logs::Shape::quoted, "\"Q\",\"R", "S\"\r\n", ScanWay::quotesAgainstEnds,
       std::string("\0\x1a\n", 3), true},
      {logs::Shape::quoted, "\"Q\",R", "S\r\n", ScanWay::quotesAgainstEnds,
       std::string("\0\x1a\n\"", 4), true},
      {logs::Shape::tabQuoted, "\t\"Q\",\t\"R", "S\"\r\n", ScanWay::quoteFree,
       std::string("\0\x1a", 2)},
      {logs::Shape::mixedEnds, "\"Q\",\"R", "S\"\n", ScanWay::dataQuotes, std::string("\0\x1a", 2)},
  };
  onEveryPath([&] {
    const bool vector = scanPath() != ScanPath::scalar;
    for (const Case& c : cases) {
      SCOPED_TRACE(logs::shapeName(c.shape));
      for (unsigned value = 0; value < 256 && !::testing::Test::HasFailure(); ++value) {
        // (A quote inside quotes would end them.)
        if (value == '"' && c.leftToOthers.find('"') == std::string::npos) continue;
        const char byte = static_cast<char>(value);
        SCOPED_TRACE(value);
        for (std::size_t shift : {0u, 21u, 40u, 63u}) {
          logs::LogMaker maker(static_cast<std::uint32_t>(value));
          std::string log(shift, 'P');
          if (c.lineBefore && shift != 0) log += ",P\r\n";
          log += maker.log(c.shape, 1000) + c.before + byte + c.after;
          log += maker.log(c.shape, 1800);
          const std::uint64_t before = buffersTaken(c.way);
          expectSame(log, diskBufferSize);
          const std::uint64_t taken = buffersTaken(c.way) - before;
          if (!vector) continue;
          if (c.leftToOthers.find(byte) != std::string::npos) {
            EXPECT_LT(taken, log.size() / diskBufferSize);
          } else {
            EXPECT_EQ(taken, log.size() / diskBufferSize);
          }
        }
      }
    }
  });
}

// A quote that opens an item, with a comma inside its quotes, among lines
// whose quotes are all data, at every offset of a buffer: the quote-free way
// refuses the buffers that hold its line (one, or two where the line crosses
// from one to the next), and the ways with quotes take those and the next,
// after which the quote-free way takes the rest.  (But for the buffers of
// the last batch when the log ends on a buffer's end: the read after them
// gives nothing, and the pass leaves them to the statements.)
TEST(PairScan, AnOpeningQuoteAmongQuotesThatAreData) {
  onEveryPath([] {
    const bool vector = scanPath() != ScanPath::scalar;
    for (std::size_t shift = 0; shift < diskBufferSize && !::testing::Test::HasFailure(); ++shift) {
      logs::LogMaker maker(40);
      std::string log(shift, 'P');
      log += maker.log(logs::Shape::tabQuoted, 1000) + "X,\"A, B\"\r\n";
      log += maker.log(logs::Shape::tabQuoted, 30000);
      const std::uint64_t before = buffersTaken(ScanWay::quoteFree);
      expectSame(log, diskBufferSize);
      const std::uint64_t taken = buffersTaken(ScanWay::quoteFree) - before;
      if (vector) {
        const std::size_t lastBatch = log.size() % diskBufferSize == 0 ? pairs::batchBuffers : 0;
        EXPECT_LT(taken, log.size() / diskBufferSize);
        EXPECT_GE(taken + 3 + lastBatch, log.size() / diskBufferSize);
      }
    }
  });
}

// Plain lines with, here and there, a line that only a way with quotes
// takes: inside a batch, the quote-free way takes the buffers up to the one
// that holds such a line, and the way with quotes that line's buffers (one,
// or two where it crosses into the next) and the next one, after which the
// quote-free way takes the rest.  Taken a batch at a time, the quote-free
// way would take none of them.
TEST(PairScan, QuotedLinesHereAndThereAmongPlainOnes) {
  constexpr std::size_t every = 6000;  // bytes from one such line to the next
  for (const std::string_view odd : {"\"Ann, Bo\",Lee\r\n", "\"Ann\" , \"Lee\"\r\n",
                                     "\"Ann\",\"Lee\"\n", "  \"Ann, Bo\" , \"Lee\"\n"}) {
    std::string log;
    std::size_t odds = 0;
    while (log.size() < 10 * pairs::batchBuffers * diskBufferSize) {
      while (log.size() < every * (odds + 1)) log += "Jo,Ray\r\nAnn,Lee\r\n";
      log += odd;
      ++odds;
    }
    log += "Jo,Ray\r\n";
    const ScanPath best = scanPath();
    for (ScanPath path : {ScanPath::sse2, ScanPath::avx2}) {
      if (!useScanPath(path)) continue;
      SCOPED_TRACE(std::string(scanPathName(path)) + " on " + std::string(odd));
      const std::uint64_t before = buffersTaken(ScanWay::quoteFree);
      expectSame(log, diskBufferSize);
      const std::uint64_t taken = buffersTaken(ScanWay::quoteFree) - before;
      // All but the first and the last buffer (which are partial) and three
      // about each such line.
      EXPECT_GE(taken, log.size() / diskBufferSize - 1 - 3 * odds);
      EXPECT_LT(taken, log.size() / diskBufferSize - 1);
    }
    useScanPath(best);
  }
}

// Items that reach the limit of 32,767 bytes of raw text, or stop one short
// of it, across many buffers, after many pairs.
TEST(PairScan, TextLimitAcrossBuffers) {
  std::string pairs;
  for (int i = 0; i < 300; ++i) pairs += "Joe,Smith\r\n";
  const std::vector<std::string> items = {
      std::string(32766, 'x'),
      std::string(32767, 'x'),
      "\"" + std::string(32765, 'q') + "\"",
      "\"" + std::string(32766, 'q') + "\"",
      std::string(32760, 'x') + std::string(7, ' '),
      "\"" + std::string(40000, 'q'),
  };
  onEveryPath([&] {
    for (const std::string& item : items) {
      expectSame(pairs + item + ",Last\r\n", 512);
      expectSame(pairs + "First," + item + "\r\n" + pairs, 512);
      expectSame(pairs + "First," + item, 100);
    }
  });
}

// A failed read is raised by the statement that needs its bytes, though the
// pass made it: the step of the report does not move.
TEST(PairScan, FailedReadIsRaisedAtTheStepThatNeedsIt) {
  logs::LogMaker maker(5);
  const std::vector<std::string> logs = {
      maker.log(logs::Shape::plain, 3000), maker.log(logs::Shape::quoted, 3000),
      maker.log(logs::Shape::lfOnly, 3000), "A,B\r\n" + std::string(1500, 'n') + ",C\r\n"};
  onEveryPath([&] {
    for (const std::string& log : logs) {
      for (int nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth) + " of " + shown(log));
        // Read n is made for byte (n - 1) * 512, the last one for the end.
        const std::size_t lastRead = (log.size() + diskBufferSize - 1) / diskBufferSize + 1;
        const std::size_t index =
            std::min(static_cast<std::size_t>(nth - 1) * diskBufferSize, log.size());
        const auto step = static_cast<std::size_t>(nth) <= lastRead
                              ? model::stepLookingAt(log, index)
                              : std::nullopt;
        const Outcome got = scan(log, diskBufferSize, nth);
        if (!step) {
          EXPECT_EQ(got.error, 0);
          continue;
        }
        EXPECT_EQ(got.error, pathFileAccessError);
        EXPECT_EQ(got.step, *step);
        EXPECT_EQ(got.reads, static_cast<std::size_t>(nth));
      }
    }
  });
}

// The pass itself: on a log it can be sure of, the first end-of-file test
// takes it to the end of the data, keeping only the last pair and what
// follows; a NUL sends its buffer to the statements, and the pass comes back
// after the next read.
TEST(PairScan, GoesToTheEndKeepingOnlyTheLastPair) {
  onEveryPath([] {
    for (logs::Shape shape : logs::allShapes) {
      SCOPED_TRACE(std::string(logs::shapeName(shape)));
      logs::LogMaker maker(9);
      const std::string log = maker.log(shape, 20000);
      MemoryHost host;
      host.addFile(logName, log);
      Files files(host);
      openChannel(files, "UPLOAD.LOG", 2, ChannelMode::Input);
      readInPairs(files, 2);
      const Channel& channel = *findChannel(files, 2);
      EXPECT_EQ(endOfFile(files, 2), 0);
      ASSERT_NE(channel.pairScan, nullptr);
      EXPECT_EQ(channel.pairScan->mode, PairScan::Mode::finished);
      EXPECT_LT(channel.pairScan->keptSize, 3 * 130);
      std::size_t reads = 0;
      for (const auto& c : host.calls()) reads += c.call == MemoryHost::Call::read ? 1 : 0;
      EXPECT_EQ(reads, (log.size() + 511) / 512 + 1);
    }
  });
  // A NUL in the third buffer: the statements read that buffer (and the
  // rest of its batch), and the pass, back after the next read, is at the
  // end when the log is closed.
  MemoryHost host;
  std::string log = std::string(1100, 'a') + ",b\r\nc,\0d\r\n"s;
  while (log.size() < 2 * PairScan::capacity) log += "Joe,Smith\r\n";
  log += "Ann,Lee\r\n";
  host.addFile(logName, log);
  tavik::Run run(host);
  Names names;
  names.logFileName = "UPLOAD.LOG";
  std::vector<PairScan::Mode> modes;  // at each call on the log, the close last
  host.afterEachCall([&](const MemoryHost::LoggedCall& call) {
    const Channel* channel = findChannel(run.files, 2);
    if (channel && channel->pairScan && call.name == logName) {
      modes.push_back(channel->pairScan->mode);
    }
  });
  EXPECT_EQ(raised(run, [&] { scanLog(run, names, false); }), 0);
  EXPECT_EQ(names.firstName, "Ann");
  EXPECT_EQ(names.lastName, "Lee");
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes.back(), PairScan::Mode::finished);
}

// Each way is taken on the logs it exists for: of the buffers of a log, ten
// batches or at least 80, the way named takes all but the first and the last (which are
// partial) and two batches, the most a change of way takes to follow the
// log.
TEST(PairScan, EachWayIsTakenOnTheLogsItIsFor) {
  constexpr std::size_t logBuffers = std::max<std::size_t>(80, 10 * pairs::batchBuffers);
  constexpr std::size_t logSize = logBuffers * diskBufferSize - 100;
  constexpr std::size_t leastTaken = logBuffers - 2 - 2 * pairs::batchBuffers;
  struct Case {
    ScanPath path;
    logs::Shape shape;
    ScanWay way;
  };
  std::vector<Case> cases;
  for (logs::Shape shape : logs::allShapes) {
    cases.push_back({ScanPath::scalar, shape, ScanWay::automaton});
  }
  for (ScanPath path : {ScanPath::sse2, ScanPath::avx2}) {
    // (The quotes after tabs are all data.)
    for (logs::Shape shape :
         {logs::Shape::plain, logs::Shape::spaced, logs::Shape::longNames, logs::Shape::lfOnly,
          logs::Shape::indented, logs::Shape::crOnly, logs::Shape::tabQuoted}) {
      cases.push_back({path, shape, ScanWay::quoteFree});
    }
    for (logs::Shape shape : {logs::Shape::quoted, logs::Shape::mixed, logs::Shape::quotedComma}) {
      cases.push_back({path, shape, ScanWay::quotesAgainstEnds});
    }
    cases.push_back({path, logs::Shape::blankQuoted, ScanWay::blanksBesideQuotes});
    cases.push_back({path, logs::Shape::quotedLf, ScanWay::dataQuotesWithoutCrs});
    cases.push_back({path, logs::Shape::mixedEnds, ScanWay::dataQuotes});
    cases.push_back({path, logs::Shape::blankQuotedLf, ScanWay::quotesByOpeners});
  }
  const ScanPath best = scanPath();
  for (const Case& c : cases) {
    if (!useScanPath(c.path)) continue;
    SCOPED_TRACE(std::string(scanPathName(c.path)) + " on " +
                 std::string(logs::shapeName(c.shape)));
    logs::LogMaker maker(21);
    const std::string log = maker.log(c.shape, logSize);
    const std::uint64_t before = buffersTaken(c.way);
    expectSame(log, diskBufferSize);
    EXPECT_GE(buffersTaken(c.way) - before, leastTaken);
  }
  // Doubled quotes inside quoted items, and a quote right after a closing
  // one (three items a line, so that an end missed would change which are
  // the last two), which the way with quotes against item ends takes: such
  // a quote ends its item and opens the next.  Lines the ways with quotes
  // refuse: LFs that are data inside unquoted items, and quoted lines
  // ending in LF or CR LF in turn, which the way with quotes that are data
  // takes; LF-only quoted lines with blanks inside the quotes, which it
  // takes without CRs; and an item a byte after a closing quote and a blank
  // ends, and LF-only quoted lines with a blank after the comma, which it
  // takes among blanks.  An LF-only line with a comma inside quotes that
  // are data, and CR LF lines, with a blank line after them or not, which
  // the way by openers takes.  Lines of items behind tabs, whose quotes are
  // all data, which the quote-free way takes: LF-only, a comma inside their
  // quotes or not, and CR LF after a first line whose first byte opens a
  // quoted item.  And plain lines, some of them LF-only, after a first line
  // with a quote: after the buffer that holds it, the quote-free way takes
  // the rest again.  And plain lines with a blank line after each, which
  // the quote-free way takes too: the CR of a blank line comes after an LF
  // that ends a line; and LF-only lines of a quoted item and an unquoted
  // one, whose quotes after the first line's are data (each follows an LF
  // inside an unquoted item).
  struct Lines {
    std::string_view first, line;
    ScanWay way;
  };
  for (const Lines& l :
       {Lines{"", "\"Ann \"\"Bo\"\" Cy\",\"Lee\"\r\n", ScanWay::quotesAgainstEnds},
        Lines{"", "\"Ann \"\"Bo\",\"Lee\"\r\n", ScanWay::quotesAgainstEnds},
        Lines{"", "\"Ann\",\"Lee\"\r\nJo\nAnn,Lee\r\n", ScanWay::dataQuotes},
        Lines{"", "\"Ann\",\"Lee\"\n\"Jo\",\"Ray\"\r\n", ScanWay::dataQuotes},
        Lines{"", "\"Ann Bo\",\"Lee\"\n", ScanWay::dataQuotesWithoutCrs},
        Lines{"", "\t\"Ann\",\t\"Lee\"\n", ScanWay::quoteFree},
        Lines{"", "\t\"Ann, Bo\",\t\"Lee\"\n", ScanWay::quoteFree},
        Lines{"\"Ann, Bo\",Lee\r\n", "\t\"Jo\",\t\"Ray\"\r\n", ScanWay::quoteFree},
        Lines{"", "\"Ann\" x,\"Lee\"\r\n", ScanWay::dataQuotesAmongBlanks},
        Lines{"", "\"Ann\", \"Lee\"\n", ScanWay::dataQuotesAmongBlanks},
        Lines{"", "\"Ann, Bo\",Lee\n\"Jo, Cy\",\"Ray\"\r\n", ScanWay::quotesByOpeners},
        Lines{"", "\"Ann, Bo\",Lee\n\"Jo, Cy\",\"Ray\"\r\n\r\n", ScanWay::quotesByOpeners},
        Lines{"O\"Hara,Lee\r\n", "Ann,Lee\r\nBo,Cy\n", ScanWay::quoteFree},
        Lines{"", "Ann,Lee\r\n\r\n", ScanWay::quoteFree},
        Lines{"", "\"Ann\",Lee\n", ScanWay::quoteFree}}) {
    std::string log(l.first);
    while (log.size() < logSize) log += l.line;
    for (ScanPath path : {ScanPath::sse2, ScanPath::avx2}) {
      if (!useScanPath(path)) continue;
      SCOPED_TRACE(std::string(scanPathName(path)) + " on " + std::string(l.line));
      const std::uint64_t before = buffersTaken(l.way);
      expectSame(log, diskBufferSize);
      EXPECT_GE(buffersTaken(l.way) - before, leastTaken);
    }
  }
  useScanPath(best);
}

// No room for the ring: the log is read byte by byte by the statements, with
// the same names and the same reads, and nothing is raised.
TEST(PairScan, NoRoomForTheRing) {
  logs::LogMaker maker(12);
  const std::string log = maker.log(logs::Shape::mixed, 5000);
  failAllocation(sizeof(PairScan), sizeof(PairScan));
  const Outcome got = scan(log, diskBufferSize);
  EXPECT_TRUE(allocationFailed());
  stopFailingAllocations();
  const Outcome want = expected(log, diskBufferSize);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.last, want.last);
  EXPECT_EQ(got.reads, want.reads);
}

TEST(PairScan, OnlyInputChannelsOnDiskFilesAreReadInPairs) {
  MemoryHost host;
  host.addFile(logName, "A,B\r\n");
  host.addFile("C:\\BBS\\DEV.TXT", "A,B\r\n").device = true;
  Files files(host);
  openChannel(files, "UPLOAD.LOG", 2, ChannelMode::Input);
  openChannel(files, "DEV.TXT", 3, ChannelMode::Input);
  openChannel(files, "ACK.TXT", 4, ChannelMode::Append);
  for (int number : {0, 2, 3, 4, 5, 256}) readInPairs(files, number);
  ASSERT_NE(findChannel(files, 2)->pairScan, nullptr);
  EXPECT_EQ(findChannel(files, 2)->pairScan->mode, PairScan::Mode::ready);
  EXPECT_EQ(findChannel(files, 3)->pairScan, nullptr);
  EXPECT_EQ(findChannel(files, 4)->pairScan, nullptr);
}

}  // namespace
}  // namespace tavik
