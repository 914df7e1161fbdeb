// Hostile and oversized input on the in-memory host: every case ends with
// the exact report or the exact line, and text without a line end costs
// memory bounded by the length limit, not by the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "common/raise.h"
#include "expected_report.h"
#include "files/files.h"
#include "files/input/input.h"
#include "host/memory_host.h"
#include "runtime/run.h"

namespace tavik {
namespace {

const std::string configName = "C:\\BBS\\TAVIK.CFG";
const std::string logName = "C:\\BBS\\LOG.TXT";
const std::string targetName = "C:\\BBS\\ACK.TXT";
const std::string goodConfig = "LOG.TXT\r\nACK.TXT\r\n";

constexpr std::size_t hundredMegabytes = 100u << 20;
// The scratch string grows to hold at most 32,766 bytes and a block.
constexpr std::size_t memoryBound = 64u << 10;

std::string acknowledgement(const std::string& first, const std::string& last) {
  const long pad = 41L - 2L * static_cast<long>(first.size()) - static_cast<long>(last.size());
  return " Uploaded by " + first + " " + last + "..Thanks for the upload, " + first +
         std::string(pad > 0 ? static_cast<std::size_t>(pad) : 0, ' ') + ".\r\n";
}

std::string bytes(int from, int to) {
  std::string s;
  for (int b = from; b <= to; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// What a run left behind: its output, and the target (nothing when missing).
struct Outcome {
  std::string output;
  std::optional<std::string> target;
  std::size_t bytesRead = 0;  // moved by every read the run made
};

Outcome runOn(std::string config, std::string log) {
  MemoryHost host;
  host.addFile(configName, std::move(config));
  host.addFile(logName, std::move(log));
  const int status = exitStatus([&] { runTavik(host); });
  Outcome o;
  o.output = host.output();
  EXPECT_EQ(status, o.output.empty() ? 0 : 1);
  if (const MemoryHost::File* f = host.file(targetName)) o.target = f->data;
  for (const MemoryHost::LoggedCall& c : host.calls()) {
    if (c.call == MemoryHost::Call::read) o.bytesRead += c.moved;
  }
  return o;
}

struct Case {
  const char* what;
  std::string config;
  std::string log;
  std::string output;                 // the report, or empty for a good run
  std::optional<std::string> target;  // the target afterwards
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Outcome o = runOn(c.config, c.log);
    EXPECT_EQ(o.output, c.output) << c.what;
    EXPECT_EQ(o.target, c.target) << c.what;
  }
}

TEST(BadInput, TextWithoutLineEndStopsAtTheLengthLimitAfterReadingLittleOfIt) {
  // The 100 MB of 'A' follow the prefix in the configuration or the log.
  const struct {
    const char* what;
    bool inConfig;
    std::string prefix;
    StepLocation at;
  } cases[] = {
      {"configuration line", true, "", readLogFileName},
      {"second configuration line", true, "LOG.TXT\r\n", readTargetFileName},
      {"unquoted item", false, "", readFirstName},
      {"quoted item", false, "\"", readFirstName},
      {"last name", false, "JO,", readLastName},
      {"item after spaces", false, std::string(1000, ' '), readFirstName},
  };
  for (const auto& c : cases) {
    std::string huge = c.prefix + std::string(hundredMegabytes, 'A');
    const Outcome o = c.inConfig ? runOn(std::move(huge), "") : runOn(goodConfig, std::move(huge));
    EXPECT_EQ(o.output, expectedReport("Illegal function call", c.at)) << c.what;
    EXPECT_FALSE(o.target.has_value()) << c.what;
    EXPECT_LT(o.bytesRead, memoryBound) << c.what;
  }
}

TEST(BadInput, ScratchMemoryStaysBoundedOnAHugeLineOrItem) {
  const struct {
    const char* what;
    std::string prefix;
    char fill;
    bool item;
  } cases[] = {
      {"line", "", 'x', false},
      {"line of LF runs", "", '\n', false},
      {"unquoted item", "", 'x', true},
      {"quoted item", "\"", ',', true},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    host.addFile("C:\\BBS\\BIG.TXT", c.prefix + std::string(hundredMegabytes, c.fill));
    tavik::Run run(host);
    Files& files = run.files;
    openChannel(files, "BIG.TXT", 1, ChannelMode::Input);
    std::string destination = "before";
    EXPECT_EQ(raised(run,
                     [&] {
                       if (c.item) {
                         readItem(files, 1, destination);
                       } else {
                         readLine(files, 1, destination);
                       }
                     }),
              illegalFunctionCall)
        << c.what;
    EXPECT_EQ(destination, "before") << c.what;
    EXPECT_LT(files.scratch.capacity(), memoryBound) << c.what;
    EXPECT_LT(destination.capacity(), memoryBound) << c.what;
  }
}

TEST(BadInput, GarbageNulsAndSpacesInTheLog) {
  // Every byte value in order: NUL dropped, the LF at 0x0A dropped, the CR
  // at 0x0D ends the first item and the mark at 0x1A ends the data.
  const std::string first = bytes(0x01, 0x09) + bytes(0x0B, 0x0C);
  const std::string second = bytes(0x0E, 0x19);
  // From 0x1B up: space and quote are data inside an unquoted item, the
  // comma ends it, and the rest up to 0xFF is the last name.
  const std::string high1 = bytes(0x1B, 0x2B), high2 = bytes(0x2D, 0xFF);
  check({
      {"every byte value", goodConfig, bytes(0x00, 0xFF), "", acknowledgement(first, second)},
      {"bytes above the mark", goodConfig, bytes(0x1B, 0xFF), "", acknowledgement(high1, high2)},
      {"only NULs", goodConfig, std::string(100000, '\0'),
       expectedReport("Input past end of file", readLastName), std::nullopt},
      {"only spaces", goodConfig, std::string(100000, ' '),
       expectedReport("Input past end of file", readFirstName), std::nullopt},
      {"spaces and a line end", goodConfig, std::string(100000, ' ') + "\r\n",
       expectedReport("Input past end of file", readLastName), std::nullopt},
      {"only LFs", goodConfig, std::string(100000, '\n'),
       expectedReport("Input past end of file", readLastName), std::nullopt},
      {"only marks", goodConfig, std::string(100000, '\x1A'), "", acknowledgement("", "")},
  });
}

TEST(BadInput, MarksAndNulsInTheConfiguration) {
  const std::string log = "JO,DOE\r\n";
  const std::string line = acknowledgement("JO", "DOE");
  check({
      {"mark ending line 1", "LOG.TXT\x1A\r\nACK.TXT\r\n", log,
       expectedReport("Input past end of file", readTargetFileName), std::nullopt},
      {"mark before line 1", "\x1ALOG.TXT\r\nACK.TXT\r\n", log,
       expectedReport("Input past end of file", readLogFileName), std::nullopt},
      {"mark after line 2", "LOG.TXT\r\nACK.TXT\x1A\r\njunk", log, "", line},
      {"NUL inside a name", std::string("LOG\0.TXT\r\nA\0CK.TXT\r\n", 20), log, "", line},
      {"line 1 only a NUL", std::string("\0\r\nACK.TXT\r\n", 12), log,
       expectedReport("Bad file name or number", openLog), std::nullopt},
      {"line 2 only NULs", std::string("LOG.TXT\r\n\0\0\0\r\n", 14), log,
       expectedReport("Bad file name or number", openTarget), std::nullopt},
      {"byte 0x01 in a name", "LOG.TXT\r\nACK\x01.TXT\r\n", log,
       expectedReport("Bad file name", openTarget), std::nullopt},
  });
}

TEST(BadInput, NamesAtTheLengthLimit) {
  const std::size_t most = maxTextLength - 1;  // 32,766
  const std::string a(most, 'A'), b(most, 'B');
  std::string directories;  // "A\A\...": too long once resolved
  while (directories.size() < most) directories += "A\\";
  check({
      {"two names of 32,766 bytes", goodConfig, a + "," + b + "\r\n", "", acknowledgement(a, b)},
      {"a short first name with a long last one", goodConfig,
       std::string(22, 'F') + "," + b + "\r\n", "", acknowledgement(std::string(22, 'F'), b)},
      {"a quoted name of 32,765 bytes", goodConfig, '"' + a.substr(1) + "\",X", "",
       acknowledgement(a.substr(1), "X")},
      {"a quoted name of 32,766 bytes", goodConfig, '"' + a + "\",X",
       expectedReport("Illegal function call", readFirstName), std::nullopt},
      {"a name of 32,767 bytes", goodConfig, a + "A,X",
       expectedReport("Illegal function call", readFirstName), std::nullopt},
      {"trailing spaces count toward the limit", goodConfig, a + " ,X",
       expectedReport("Illegal function call", readFirstName), std::nullopt},
      {"a log file name of 32,766 bytes", directories + "\r\nACK.TXT\r\n", "JO,DOE",
       expectedReport("Bad file name", openLog), std::nullopt},
      {"a log file name of 32,767 bytes", directories + "A\r\nACK.TXT\r\n", "JO,DOE",
       expectedReport("Illegal function call", readLogFileName), std::nullopt},
  });
}

}  // namespace
}  // namespace tavik
