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

const std::string ackName = "C:\\BBS\\ACK.TXT";
constexpr int ackChannel = 3;

int errorOf(tavik::Run& run, const std::function<void()>& f,
            const std::function<void()>& atReport = {}) {
  return raised(run, f, atReport);
}

// ACK.TXT holding `existing`, open for Append on channel 3 with a print
// statement begun on it.
struct Target {
  explicit Target(const std::string& existing = "", bool device = false) {
    host.addFile(ackName, existing).device = device;
    openChannel(files, "ACK.TXT", ackChannel, ChannelMode::Append);
    beginPrint(files, ackChannel);
  }
  Channel* channel() const { return findChannel(files, ackChannel); }
  const std::string& data() const { return host.file(ackName)->data; }
  Sizes writes() const { return host.writeSizes(ackName); }
  void close() { closeChannel(files, ackChannel); }

  MemoryHost host;
  tavik::Run run{host};
  Files& files = run.files;
};

TEST(Print, BufferIsWrittenWhenA513thByteArrivesAndAtClose) {
  struct Row {
    std::size_t printed;
    Sizes beforeClose;
    Sizes afterClose;
  };
  const std::vector<Row> rows = {
      {0, {}, {}},
      {1, {}, {1}},
      {512, {}, {512}},
      {513, {512}, {512, 1}},
      {1024, {512}, {512, 512}},
      {1025, {512, 512}, {512, 512, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.printed) + " bytes printed");
    Target t("OLD");
    std::string text;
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
  const std::uint8_t column = t.channel()->print.outputColumn;
  printText(t.files, "");
  EXPECT_EQ(t.writes(), Sizes{});
  EXPECT_EQ(t.channel()->append.bufferedCount, 512);
  EXPECT_EQ(t.channel()->print.outputColumn, column);
}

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
  for (int number : {0, 256, -1, 2, 4}) {
    SCOPED_TRACE("channel " + std::to_string(number));
    EXPECT_EQ(errorOn(number), badFileNameOrNumber);
  }
  EXPECT_EQ(errorOn(1), badFileMode);
}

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

TEST(Print, SpaceRunOnANarrowLineNeverBreaks) {
  Target t;
  t.channel()->print.outputWidth = 10;
  printText(t.files, "abcde");
  printSpaces(t.files, 9);
  printSpaces(t.files, 23);
  t.close();
  EXPECT_EQ(t.data(), "abcde" + std::string(9 + 3, ' '));
}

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
  printText(t.files,
            "A\x1A"
            "B");
  EXPECT_EQ(t.channel()->print.outputColumn, 2);
  EXPECT_EQ(t.writes(), Sizes{1});
  printLineEnd(t.files);
  EXPECT_EQ(t.writes(), Sizes(4, 1));
  EXPECT_EQ(t.data(), "AB\r\n");
  t.close();
  EXPECT_EQ(t.writes(), Sizes(4, 1));
}

TEST(Print, FailedWrites) {
  struct Row {
    const char* what;
    bool device;
    Fault fault;
    std::optional<std::size_t> accepted;  // a short write instead of a refusal
    std::size_t printed;                  // before closing
    int error;
    bool stillOpen;
    std::string kept;
  };
  const std::string text(513, 'b');
  const std::vector<Row> rows = {
      // A short write takes back what it wrote.
      {"disk short write at the 513th byte", false, Fault::none, 100, 513, diskFull, false, ""},
      {"disk short write of nothing", false, Fault::none, 0, 513, diskFull, false, ""},
      {"disk refused by a lock", false, Fault::sharing, std::nullopt, 513, permissionDenied, true,
       ""},
      {"disk refused", false, Fault::other, std::nullopt, 513, pathFileAccessError, true, ""},
      {"disk refused access", false, Fault::accessDenied, std::nullopt, 513, pathFileAccessError,
       true, ""},
      {"device short write", true, Fault::none, 0, 2, deviceIoError, false, ""},
      {"device refused", true, Fault::other, std::nullopt, 2, deviceIoError, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Target t("", row.device);
    t.host.inject({Call::write, row.fault, ackName, 1, row.accepted});
    bool open = false;
    std::uint16_t waiting = 1;
    std::string dataAtReport;
    EXPECT_EQ(errorOf(
                  t.run, [&] { printText(t.files, text.substr(0, row.printed)); },
                  [&] {
                    open = t.channel() != nullptr;
                    if (open) waiting = t.channel()->append.bufferedCount;
                    dataAtReport = t.data();
                  }),
              row.error);
    EXPECT_EQ(open, row.stillOpen);
    EXPECT_EQ(dataAtReport, row.kept);
    // The block is gone: the channel kept open holds nothing, and the close
    // at the end of the run writes nothing more.
    if (row.stillOpen) {
      EXPECT_EQ(waiting, 0);
    }
    EXPECT_EQ(t.channel(), nullptr);
    EXPECT_EQ(t.data(), row.kept);
  }
}

TEST(Print, DiskShortWriteAtClose) {
  Target t("OLD");
  printText(t.files, "0123456789");
  printLineEnd(t.files);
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
}

}  // namespace
}  // namespace tavik
