/*
 * Checks printing to an Append channel by comparing the bytes stored in an in-memory host, and the
 * size of each write it was asked for, with expected values. Most tests build a Target, which
 * opens the channel and begins a print statement, then print, close and look at the host. Closing
 * matters for disk files because their text waits in the channel until then. The failure tests
 * inject write faults first and look at the channel twice: while the error is being reported, and
 * after the run has ended.
 */
#include "files/output/print.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/raise.h"
#include "files/files.h"
#include "host/memory_host.h"
#include "runtime/run.h"

namespace tavik {
namespace {

using Sizes = std::vector<std::size_t>;
using Call = MemoryHost::Call;

// The channel is opened as plain ACK.TXT, but the host keeps the file under this full name, so
// look-ups and injected faults must use it.
const std::string ackName = "C:\\BBS\\ACK.TXT";
constexpr int ackChannel = 3;

// Runs f and gives the number of the error it raised. atReport is called while the error is being
// reported, before the run closes what is still open, so it can see state that is gone once this
// returns.
int errorOf(tavik::Run& run, const std::function<void()>& f,
            const std::function<void()>& atReport = {}) {
  return raised(run, f, atReport);
}

// ACK.TXT holding `existing`, open for Append on channel 3 with a print
// statement begun on it.
struct Target {
  // The file and its device flag must be in place before the open, since the channel's buffer size
  // depends on them: a device gets a buffer of one byte.
  explicit Target(const std::string& existing = "", bool device = false) {
    host.addFile(ackName, existing).device = device;
    openChannel(files, "ACK.TXT", ackChannel, ChannelMode::Append);
    beginPrint(files, ackChannel);
  }
  // Null once the channel is closed, so tests that read through it after a failure must check
  // first.
  Channel* channel() const { return findChannel(files, ackChannel); }
  const std::string& data() const { return host.file(ackName)->data; }
  Sizes writes() const { return host.writeSizes(ackName); }
  void close() { closeChannel(files, ackChannel); }

  // The order of these members matters: run is built on host, and files refers into run.
  MemoryHost host;
  tavik::Run run{host};
  Files& files = run.files;
};

// However long the statement, a disk file gets it in one write, at the
// close: full buffers wait with it.
TEST(Print, TextGoesToADiskFileInOneWriteAtClose) {
  struct Row {
    std::size_t printed;
    Sizes beforeClose;
    Sizes afterClose;
  };
  const std::vector<Row> rows = {
      {0, {}, {}},        {1, {}, {1}},       {512, {}, {512}},     {513, {}, {513}},
      {1024, {}, {1024}}, {1025, {}, {1025}}, {40000, {}, {40000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.printed) + " bytes printed");
    Target t("OLD");
    std::string text;
    // Cycling letters make a lost, repeated or misplaced byte show in the final comparison, which
    // a single repeated letter would not.
    for (std::size_t i = 0; i < row.printed; ++i) text.push_back(static_cast<char>('a' + i % 26));
    printText(t.files, text);
    EXPECT_EQ(t.writes(), row.beforeClose);
    t.close();
    EXPECT_EQ(t.writes(), row.afterClose);
    EXPECT_EQ(t.data(), "OLD" + text);
  }
}

TEST(Print, EmptyTextOnAFullBufferWritesNothing) {
  Target t;
  printText(t.files, std::string(512, 'x'));
  // After 512 bytes the column has wrapped to 0, as 512 is twice 256.
  const std::uint8_t column = t.channel()->print.outputColumn;
  printText(t.files, "");
  EXPECT_EQ(t.writes(), Sizes{});
  EXPECT_EQ(t.channel()->append.bufferedCount, 512);
  EXPECT_EQ(t.channel()->print.outputColumn, column);
}

// The modulus is the channel's width, 255 here: 300 leaves 45, and 65536 leaves 1 because 257 *
// 255 is 65535. Zero and negative counts give no spaces. The angle brackets make an empty run
// visible.
TEST(Print, SpaceRunIsTheCountModuloTheWidth) {
  struct Row {
    std::int32_t count;
    std::size_t spaces;
  };
  const std::vector<Row> rows = {
      {-4, 0}, {-32768, 0}, {0, 0}, {1, 1}, {254, 254}, {255, 0}, {300, 45}, {65536, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("count " + std::to_string(row.count));
    Target t;
    printText(t.files, "<");
    printSpaces(t.files, row.count);
    printText(t.files, ">");
    t.close();
    EXPECT_EQ(t.data(), "<" + std::string(row.spaces, ' ') + ">");
  }
}

TEST(Print, DiskFileGetsExactlyThePrintedBytes) {
  Target t("OLD");
  const std::string longText(300, 'L');
  printText(t.files, "A");
  printText(t.files, longText);
  printText(t.files, "x\x1Ay");
  printLineEnd(t.files);
  EXPECT_EQ(t.files.printTarget, nullptr);
  EXPECT_EQ(t.writes(), Sizes{});
  t.close();
  EXPECT_EQ(t.data(), "OLDA" + longText + "x\x1Ay\r\n");
  // One write of 1 + 300 + 3 + 2 bytes; the old content is not written again.
  EXPECT_EQ(t.writes(), Sizes{306});
}

TEST(Print, BeginPrintErrors) {
  // Each in a run of its own, with channel 1 open for Input and channel 2
  // opened and closed again.
  const auto errorOn = [](int number) {
    MemoryHost host;
    host.addFile("C:\\BBS\\LOG.TXT", "");
    tavik::Run run(host);
    Files& files = run.files;
    openChannel(files, "LOG.TXT", 1, ChannelMode::Input);
    openChannel(files, "ACK.TXT", 2, ChannelMode::Append);
    closeChannel(files, 2);
    return errorOf(run, [&] { beginPrint(files, number); });
  };
  // Channel 2 was closed and 4 was not opened; they give the same error as the numbers 0, 256 and
  // -1.
  for (int number : {0, 256, -1, 2, 4}) {
    SCOPED_TRACE("channel " + std::to_string(number));
    EXPECT_EQ(errorOn(number), badFileNameOrNumber);
  }
  EXPECT_EQ(errorOn(1), badFileMode);
}

// A line end goes before a text when the column is not 0 and column plus length exceeds the width;
// the text itself is not split. With width 10, "abc" then 7 bytes makes 10 and fits, while 8 bytes
// makes 11 and breaks. After 257 bytes the column has wrapped to 1, so 10 more bytes break too.
TEST(Print, LineCheckOnANarrowLine) {
  struct Row {
    std::string before;
    std::string text;
    std::string written;
  };
  // Width 10.
  const std::vector<Row> rows = {
      {"", "123456789012", "123456789012"},          // column 0: never a line end
      {"abc", "1234567", "abc1234567"},              // exactly fills the line
      {"abc", "12345678", "abc\r\n12345678"},        // one byte too many
      {"123456789012", "x", "123456789012\r\nx"},    // column past the width
      {"123456789012", "", "123456789012"},          // an empty text writes nothing at all
      {"ab\r\n", "1234567890", "ab\r\n1234567890"},  // CR set the column to 0
      {"ab\n\t\x01", "12345678",
       "ab\n\t\x01"
       "12345678"},  // LF and controls count nothing
      {std::string(256, 'z'), "1234567890", std::string(256, 'z') + "1234567890"},  // wrapped to 0
      {std::string(257, 'z'), "1234567890", std::string(257, 'z') + "\r\n1234567890"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("after \"" + row.before + "\" print \"" + row.text + "\"");
    Target t;
    t.channel()->print.outputWidth = 10;
    printText(t.files, row.before);
    printText(t.files, row.text);
    t.close();
    EXPECT_EQ(t.data(), row.written);
  }
}

// Spaces skip the line check: 5 + 9 is past the width of 10, yet no line end appears. The second
// count is reduced to 23 modulo 10, which is 3.
TEST(Print, SpaceRunOnANarrowLineNeverBreaks) {
  Target t;
  t.channel()->print.outputWidth = 10;
  printText(t.files, "abcde");
  printSpaces(t.files, 9);
  printSpaces(t.files, 23);
  t.close();
  EXPECT_EQ(t.data(), "abcde" + std::string(9 + 3, ' '));
}

// Bytes from 0x20 up count one each, including 0x7F and the high ones. CR sets the column to 0,
// other control bytes leave it alone, and it wraps at 256, so 300 bytes give 44.
TEST(Print, OutputColumnFollowsEveryStoredByte) {
  struct Row {
    std::string text;
    std::uint8_t column;
  };
  const std::vector<Row> rows = {
      {"abc", 3},
      {"abc\rd", 1},
      {"ab\n", 2},
      {"a\t\x01\x1A\x1F", 1},
      {"\x20\x7F\x80\xFF", 4},
      {std::string(255, 'x'), 255},
      {std::string(256, 'x'), 0},
      {std::string(300, 'x'), 44},
      {"abc\r\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("text of " + std::to_string(row.text.size()) + " bytes");
    Target t;
    printText(t.files, row.text);
    EXPECT_EQ(t.channel()->print.outputColumn, row.column);
  }
}

TEST(Print, CharacterDeviceTarget) {
  Target t("", true);
  EXPECT_EQ(t.channel()->bufferSize, 1);
  // The literal is split because B is a hex digit and would otherwise join the escape. The 0x1A is
  // dropped for a device, unlike on disk, and does not count in the column.
  printText(t.files,
            "A\x1A"
            "B");
  EXPECT_EQ(t.channel()->print.outputColumn, 2);
  // Only A has gone out: a byte waits in the one-byte buffer until the next one needs the room.
  EXPECT_EQ(t.writes(), Sizes{1});
  printLineEnd(t.files);
  // Parentheses matter: this is four writes of size 1, where braces would mean two writes of sizes
  // 4 and 1. The line end also sends its own last byte, so the close has nothing left.
  EXPECT_EQ(t.writes(), Sizes(4, 1));
  EXPECT_EQ(t.data(), "AB\r\n");
  t.close();
  EXPECT_EQ(t.writes(), Sizes(4, 1));
}

TEST(Print, FailedWrites) {
  struct Row {
    const char* what;
    bool device;
    std::vector<MemoryHost::Injection> injections;
    std::size_t printed;  // before closing
    int error;
    bool stillOpen;
  };
  const std::string text(513, 'b');
  // By default the fault hits the first write to the file; accepted limits how many bytes that
  // write takes.
  const auto write = [](Fault fault, int nth = 1, std::optional<std::size_t> accepted = {}) {
    return MemoryHost::Injection{Call::write, fault, ackName, nth, accepted};
  };
  const std::vector<Row> rows = {
      // A short write goes on with the rest; the disk that takes no more
      // gets back what it took.
      {"disk short write, then no room",
       false,
       {write(Fault::noSpace, 2), write(Fault::none, 1, 100)},
       513,
       diskFull,
       false},
      {"disk short write, then nothing taken",
       false,
       {write(Fault::none, 2, 0), write(Fault::none, 1, 100)},
       513,
       diskFull,
       false},
      {"disk short write of nothing", false, {write(Fault::none, 1, 0)}, 513, diskFull, false},
      {"disk refused by a lock", false, {write(Fault::sharing)}, 513, permissionDenied, false},
      {"disk refused", false, {write(Fault::other)}, 513, pathFileAccessError, false},
      {"disk refused access", false, {write(Fault::accessDenied)}, 513, pathFileAccessError, false},
      {"device short write", true, {write(Fault::none, 1, 0)}, 2, deviceIoError, false},
      {"device refused", true, {write(Fault::other)}, 2, deviceIoError, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Target t("", row.device);
    for (const auto& i : row.injections) t.host.inject(i);
    // These starting values differ from what a report should find, so a callback that did not run
    // makes the row fail.
    bool open = false;
    std::uint16_t waiting = 1;
    std::string dataAtReport = "unseen";
    EXPECT_EQ(errorOf(
                  t.run,
                  [&] {
                    // A device row fails here, when the second byte pushes out the first; a disk
                    // row fails in the close below, where its single write happens.
                    printText(t.files, text.substr(0, row.printed));
                    t.close();
                  },
                  [&] {
                    open = t.channel() != nullptr;
                    if (open) waiting = t.channel()->append.bufferedCount;
                    dataAtReport = t.data();
                  }),
              row.error);
    EXPECT_EQ(open, row.stillOpen);
    EXPECT_EQ(dataAtReport, "");
    // The block is gone: the channel kept open holds nothing, and the close
    // at the end of the run writes nothing more.
    if (row.stillOpen) {
      EXPECT_EQ(waiting, 0);
    }
    // By now the run has ended and closed even the channel that was open at the report.
    EXPECT_EQ(t.channel(), nullptr);
    EXPECT_EQ(t.data(), "");
  }
}

TEST(Print, DiskShortWriteAtClose) {
  Target t("OLD");
  printText(t.files, "0123456789");
  printLineEnd(t.files);
  t.host.inject({Call::write, Fault::noSpace, ackName, 2, {}});
  t.host.inject({Call::write, Fault::none, ackName, 1, 4});
  bool open = true;
  std::size_t handles = 1;
  EXPECT_EQ(errorOf(
                t.run, [&] { t.close(); },
                [&] {
                  open = t.channel() != nullptr;
                  handles = t.host.openHandles();
                }),
            diskFull);
  EXPECT_FALSE(open);
  EXPECT_EQ(handles, 0u);
  EXPECT_EQ(t.data(), "OLD");
  // The first write is asked for all 12 bytes and takes 4, the second for the other 8 and fails;
  // the 4 are then taken back. The outer parentheses keep the macro from splitting its argument at
  // the comma.
  EXPECT_EQ(t.writes(), (Sizes{12, 8}));
}

}  // namespace
}  // namespace tavik
