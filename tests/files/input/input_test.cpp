#include "files/input/input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/raise.h"
#include "files/files.h"
#include "host/memory_host.h"
#include "runtime/run.h"

namespace tavik {
namespace {

using namespace std::string_literals;

const std::string logName = "C:\\BBS\\LOG.TXT";
constexpr int logChannel = 2;

// The error number a call raises in the run, or 0 when it returns.
int errorOf(tavik::Run& run, const std::function<void()>& f) {
  return raised(run, f);
}

// The bytes with a role in text shown by name, for failure messages.
std::string shown(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    switch (b) {
      case 0x0D:
        out += "[CR]";
        break;
      case 0x0A:
        out += "[LF]";
        break;
      case 0x09:
        out += "[TAB]";
        break;
      case 0x00:
        out += "[NUL]";
        break;
      case 0x1A:
        out += "[1A]";
        break;
      case ' ':
        out += "[SP]";
        break;
      default:
        out += static_cast<char>(b);
    }
  }
  return out.size() > 80 ? out.substr(0, 80) + "... (" + std::to_string(bytes.size()) + " bytes)"
                         : out;
}

// LOG.TXT holding `content`, open for input on channel 2.
struct Log {
  explicit Log(const std::string& content, bool device = false) {
    host.addFile(logName, content).device = device;
    openChannel(files, "LOG.TXT", logChannel, ChannelMode::Input);
  }
  std::string line() {
    std::string s = "(old value)";
    readLine(files, logChannel, s);
    return s;
  }
  std::string item() {
    std::string s = "(old value)";
    readItem(files, logChannel, s);
    return s;
  }
  std::int16_t eof() { return endOfFile(files, logChannel); }
  std::vector<std::size_t> readSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& c : host.calls()) {
      if (c.call == MemoryHost::Call::read) sizes.push_back(c.size);
    }
    return sizes;
  }

  MemoryHost host;
  tavik::Run run{host};
  Files& files = run.files;
};

// One step of a script run against a log: a readLine or readItem that gives
// `text` or raises `error`, or an endOfFile that gives `eof`.
struct Step {
  enum Kind { line, item, eof } kind;
  std::string text;
  int error = 0;
  std::int16_t eofValue = 0;
};

Step line(std::string text) {
  return {Step::line, std::move(text)};
}
Step item(std::string text) {
  return {Step::item, std::move(text)};
}
Step eof(std::int16_t value) {
  return {Step::eof, {}, 0, value};
}
Step lineRaises(int error) {
  return {Step::line, {}, error};
}
Step itemRaises(int error) {
  return {Step::item, {}, error};
}
const Step linePastEnd = lineRaises(inputPastEndOfFile);
const Step itemPastEnd = itemRaises(inputPastEndOfFile);

// A raise ends the run, so a step that raises is a script's last.
void runScript(Log& log, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& s = steps[i];
    if (s.kind == Step::eof) {
      EXPECT_EQ(log.eof(), s.eofValue);
      continue;
    }
    std::string got;
    const int error =
        errorOf(log.run, [&] { got = s.kind == Step::line ? log.line() : log.item(); });
    EXPECT_EQ(error, s.error);
    if (error != 0) {
      EXPECT_EQ(i + 1, steps.size()) << "steps after a raise";
      return;
    }
    if (s.error == 0) {
      EXPECT_EQ(got, s.text);
    }
  }
}

struct ScriptCase {
  std::string content;
  std::vector<Step> steps;
};

void runCases(const std::vector<ScriptCase>& cases) {
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE("content " + shown(c.content));
    Log log(c.content);
    runScript(log, c.steps);
  }
}

TEST(ReadItem, ItemsOfEachShapeOfContent) {
  struct Row {
    std::string content;
    std::vector<std::string> items;
    std::int16_t endAfterLast = -1;
  };
  const std::vector<Row> rows = {
      {"Joe,Smith\r\n", {"Joe", "Smith"}},
      {"  Joe  ,  Smith  \r\n", {"Joe", "Smith"}},
      {"Joe Smith\r\n", {"Joe Smith"}},
      {"\"Smith, Joe\",X\r\n", {"Smith, Joe", "X"}},
      {"\"Joe\" ,\"Smith\"\r\n", {"Joe", "Smith"}},
      {"Jo\"e,Sm\"ith\r\n", {"Jo\"e", "Sm\"ith"}},
      {"Joe,,Smith\r\n", {"Joe", "", "Smith"}},
      {"Joe,\r\nSmith\r\n", {"Joe", "", "Smith"}},
      {"\r\n", {""}},
      {"  \r\n", {""}},
      {"Joe\nSmith\r\n", {"JoeSmith"}},
      {"A,B\nC,D\n", {"A", "BC", "D"}},
      {"A,B\rC,D\r", {"A", "B", "C", "D"}},
      {"\"Joe\r\nSmith\",X\r\n", {"Joe\r\nSmith", "X"}},
      {"\"Joe\"Smith,X\r\n", {"Joe", "Smith", "X"}},
      {"\"Joe\r\n", {"Joe\r\n"}},
      {"\tJoe\t\r\n", {"Joe\t"}},
      {"\"abc\"\t,x\r\n", {"abc", "", "x"}},
      {"\t\"a,b\"", {"a", "b\""}},
      {"Joe,Smith", {"Joe", "Smith"}},
      {"A,B,", {"A", "B"}},
      {"A,B,\r\n", {"A", "B", ""}},
      {"Joe\x1A,Smith", {"Joe"}},
      {"Jo\0e,Smith\r\n"s, {"Joe", "Smith"}},
      {"Joe,Smith\r\n   ", {"Joe", "Smith"}, 0},
      {"Joe,Smith\r\n\r\n", {"Joe", "Smith", ""}},
      // A CR right after LFs goes with them; NUL is dropped inside quotes too.
      {"A\n\rB,C\r\n", {"AB", "C"}},
      {"\"Jo\0e\",X"s, {"Joe", "X"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("content " + shown(row.content));
    {
      // Successive readItem calls, then the state at the end.
      Log log(row.content);
      for (const std::string& expected : row.items) EXPECT_EQ(log.item(), expected);
      EXPECT_EQ(log.eof(), row.endAfterLast);
      // The end test, made on the state the raise leaves, still finds the end.
      std::int16_t endAtReport = 0;
      EXPECT_EQ(raised(
                    log.run, [&] { log.item(); }, [&] { endAtReport = log.eof(); }),
                inputPastEndOfFile);
      EXPECT_EQ(endAtReport, -1);
    }
    {
      // The same items when the end is tested before each one, as the scan
      // of the upload log does: the test reads nothing away.
      Log log(row.content);
      for (const std::string& expected : row.items) {
        EXPECT_EQ(log.eof(), 0);
        EXPECT_EQ(log.item(), expected);
      }
    }
  }
}

TEST(ReadLine, LinesAndTheEndOfData) {
  runCases({
      {"", {eof(-1), linePastEnd}},
      {"LOG.TXT\r\nACK.TXT\r\n", {line("LOG.TXT"), line("ACK.TXT"), eof(-1), linePastEnd}},
      {"LOG.TXT\r\nACK.TXT", {line("LOG.TXT"), line("ACK.TXT"), eof(-1), linePastEnd}},
      {"LOG.TXT\nACK.TXT\n", {line("LOG.TXT\nACK.TXT\n"), linePastEnd}},
      {"LOG.TXT\rACK.TXT\r", {line("LOG.TXT"), line("ACK.TXT"), eof(-1)}},
      {"A\r\r\nB\r\n", {line("A"), line(""), line("B"), eof(-1)}},
      {"A\n\rB\r\n", {line("A\n\rB"), eof(-1)}},
      // Only the one CR right after the LFs is data; the next ends the line.
      {"A\n\n\r\r\nB", {line("A\n\n\r"), line("B")}},
      {"A\0B\r\n"s, {line("AB"), eof(-1)}},
      {" \"a\", b ,\t \r\n", {line(" \"a\", b ,\t "), eof(-1)}},
      {"AB\x1A"
       "CD\r\n",
       {line("AB"), eof(-1), linePastEnd}},
      {"A\r\n\x1A", {line("A"), eof(-1), linePastEnd}},
      {"A\r\n", {eof(0), line("A"), eof(-1)}},
      {"A\r\n ", {line("A"), eof(0), line(" "), eof(-1)}},
      {std::string(600, 'x') + "\r\nB", {line(std::string(600, 'x')), line("B"), eof(-1)}},
  });
}

TEST(InputChannel, ErrorsOfTheChannelCheck) {
  // Each check in a run of its own, with channel 2 open for Append and
  // channel 3 opened and closed again.
  const auto errorOn = [](int number, int statement) {
    MemoryHost host;
    host.addFile(logName, "A\r\n");
    tavik::Run run(host);
    Files& files = run.files;
    openChannel(files, "ACK.TXT", 2, ChannelMode::Append);
    openChannel(files, "LOG.TXT", 3, ChannelMode::Input);
    closeChannel(files, 3);
    std::string s;
    return errorOf(run, [&] {
      if (statement == 0) readLine(files, number, s);
      if (statement == 1) readItem(files, number, s);
      if (statement == 2) endOfFile(files, number);
    });
  };
  for (int number : {0, 256, -1, 3, 4}) {
    SCOPED_TRACE("channel " + std::to_string(number));
    EXPECT_EQ(errorOn(number, 0), badFileNameOrNumber);
    EXPECT_EQ(errorOn(number, 1), badFileNameOrNumber);
    EXPECT_EQ(errorOn(number, 2), badFileNameOrNumber);
  }
  EXPECT_EQ(errorOn(2, 0), inputPastEndOfFile);
  EXPECT_EQ(errorOn(2, 1), inputPastEndOfFile);
  EXPECT_EQ(errorOn(2, 2), badFileMode);
}

TEST(ReadByte, BlockBoundaries) {
  const std::string a511(511, 'a'), x510(510, 'x');
  runCases({
      // CR the last byte of the first block, its LF the first of the next.
      {a511 + "\r\nB\r\n", {line(a511), line("B"), eof(-1)}},
      {a511 + "\r\nB\r\n", {item(a511), item("B"), eof(-1)}},
      // An opening quote as the last byte of a block.
      {x510 + ",\"Smith,\r\nJoe\",Z", {item(x510), item("Smith,\r\nJoe"), item("Z"), eof(-1)}},
      // A closing quote as the last byte, the comma after it in the next.
      {"\"" + x510 + "\",Z", {item(x510), item("Z"), eof(-1)}},
      // Spaces running over the boundary before an item.
      {"A," + std::string(600, ' ') + "B", {item("A"), item("B"), eof(-1)}},
      {std::string(600, 'q') + ",Z", {item(std::string(600, 'q')), item("Z")}},
      {"\"" + std::string(700, 'q') + "\"", {item(std::string(700, 'q')), itemPastEnd}},
  });
}

TEST(ReadByte, OneReadPerBlockAndNoneAfterTheEnd) {
  {
    // The end-of-file mark is the first byte of the second block: the look-ahead
    // of endOfFile makes the second read and meets it there.
    Log log(std::string(510, 'a') +
            "\r\n\x1A"
            "more\r\n");
    EXPECT_EQ(log.readSizes().size(), 0u);
    EXPECT_EQ(log.line(), std::string(510, 'a'));
    EXPECT_EQ(log.readSizes(), std::vector<std::size_t>{512});
    EXPECT_EQ(log.eof(), -1);
    EXPECT_EQ(log.readSizes(), (std::vector<std::size_t>{512, 512}));
    EXPECT_EQ(log.eof(), -1);
    EXPECT_EQ(errorOf(log.run, [&] { log.line(); }), inputPastEndOfFile);
    EXPECT_EQ(log.readSizes().size(), 2u);
  }
  {
    // A file of exactly one block: the read that finds the physical end is
    // the last one made.
    Log log(std::string(510, 'a') + "\r\n");
    EXPECT_EQ(log.line(), std::string(510, 'a'));
    EXPECT_EQ(log.eof(), -1);
    EXPECT_EQ(log.eof(), -1);
    EXPECT_EQ(errorOf(log.run, [&] { log.item(); }), inputPastEndOfFile);
    EXPECT_EQ(log.readSizes().size(), 2u);
  }
  {
    // The look-ahead byte waits in the new block for the next line.
    Log log(std::string(510, 'a') + "\r\nB");
    log.line();
    EXPECT_EQ(log.eof(), 0);
    EXPECT_EQ(log.line(), "B");
    EXPECT_EQ(log.readSizes().size(), 3u);
  }
}

TEST(ReadByte, TextLengthLimit) {
  const int tooLong = illegalFunctionCall;
  runCases({
      {std::string(32766, 'x') + "\r\n", {line(std::string(32766, 'x')), eof(-1)}},
      {std::string(32767, 'x') + "\r\n", {lineRaises(tooLong)}},
      {std::string(32767, 'x'), {lineRaises(tooLong)}},
      {std::string(32766, 'x'), {item(std::string(32766, 'x'))}},
      {std::string(32767, 'x') + ",", {itemRaises(tooLong)}},
      // The raw text counts the opening quote and the trailing spaces.
      {"\"" + std::string(32765, 'x') + "\"", {item(std::string(32765, 'x'))}},
      {"\"" + std::string(32766, 'x') + "\"", {itemRaises(tooLong)}},
      {std::string(32760, 'x') + std::string(7, ' ') + ",", {itemRaises(tooLong)}},
      // Dropped bytes are not part of it.
      {std::string(32766, 'x') + "\0\0\r\n"s, {line(std::string(32766, 'x'))}},
  });
}

TEST(ReadByte, FailedReads) {
  struct Row {
    Fault fault;
    bool device;
    int nth;
    int error;
  };
  const std::vector<Row> rows = {
      {Fault::sharing, false, 1, permissionDenied},
      {Fault::sharing, false, 2, permissionDenied},
      {Fault::other, false, 1, pathFileAccessError},
      {Fault::accessDenied, false, 2, pathFileAccessError},
      {Fault::hardware, false, 1, deviceIoError},
      {Fault::hardware, false, 2, deviceIoError},
      {Fault::other, true, 1, deviceIoError},
      {Fault::sharing, true, 3, deviceIoError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("fault " + std::to_string(static_cast<int>(row.fault)) + " on read " +
                 std::to_string(row.nth) + (row.device ? " of a device" : " of a disk file"));
    // A disk file of two blocks, or a device of two bytes, before the second line.
    const std::string first = row.device ? "A" : std::string(600, 'a');
    Log log(first + "\r\nB\r\n", row.device);
    log.host.inject({MemoryHost::Call::read, row.fault, logName, row.nth, std::nullopt});
    std::string got;
    const int error = errorOf(log.run, [&] {
      got = log.line();
      got = log.line();
    });
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(log.readSizes().size(), static_cast<std::size_t>(row.nth));
  }
}

TEST(ReadByte, CharacterDeviceIsReadByteByByteAndKeepsTheMark) {
  Log log(
      "A\x1A"
      "B\r\nC,\x1A\r\n",
      true);
  EXPECT_EQ(log.line(),
            "A\x1A"
            "B");
  EXPECT_EQ(log.item(), "C");
  EXPECT_EQ(log.eof(), 0);
  EXPECT_EQ(log.item(), "\x1A");
  EXPECT_EQ(log.eof(), -1);
  // One read for each byte, and the one that finds the end.
  EXPECT_EQ(log.readSizes(), std::vector<std::size_t>(11, 1));
}

}  // namespace
}  // namespace tavik
