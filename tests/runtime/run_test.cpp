#include "runtime/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "common/raise.h"
#include "expected_report.h"
#include "files/output/print.h"
#include "host/memory_host.h"

namespace tavik {
namespace {

using Call = MemoryHost::Call;

const std::string holdPrompt = "\r\nHit any key to return to system\r\n";

TEST(Report, NumberedErrorLayout) {
  struct Case {
    std::uint8_t number;
    StepLocation location;
    std::string expected;
  };
  // The fixed address half, as four uppercase digits.
  const std::string base = hex4(fixedCodeBase);
  ASSERT_EQ(base.size(), 4u);
  const std::vector<Case> cases = {
      {53, 0xBEEF, "\r\nFile not found in module TAVIK    at address " + base + ":BEEF\r\n"},
      {76, 0x000A, "\r\nPath not found in module TAVIK    at address " + base + ":000A\r\n"},
      {1, 0x0F00, "\r\nUnprintable error in module TAVIK    at address " + base + ":0F00\r\n"},
      {200, 0xABCD, "\r\nUnprintable error in module TAVIK    at address " + base + ":ABCD\r\n"},
      {255, 0x0000, "\r\nUnprintable error in module TAVIK    at address " + base + ":0000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    MemoryHost host;
    tavik::Run run(host);
    run.location = c.location;
    writeReport(run, ErrorCode::of(c.number));
    EXPECT_EQ(host.output(), c.expected);
  }
}

// To the console the report goes one character at a time, as it is made;
// to anything else (a file, a pipe) in one write, so that the reports of
// runs that share the output never mix.
TEST(Report, OneWriteUnlessAtTheConsole) {
  for (const bool console : {false, true}) {
    SCOPED_TRACE(console ? "console" : "file");
    MemoryHost host;
    host.setConsole(false, console);
    tavik::Run run(host);
    startRun(run);
    run.location = 0x0010;
    writeReport(run, ErrorCode::of(53));
    const std::string report = expectedReport("File not found", 0x0010);
    EXPECT_EQ(host.output(), report);
    EXPECT_EQ(host.outputWrites(), console ? static_cast<int>(report.size()) : 1);
  }
}

TEST(Report, UnnumberedConditions) {
  struct Case {
    Condition condition;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Condition::stringSpaceCorrupt, expectedReport("String space corrupt", 0x0123)},
      {Condition::requiresNewerSystem, "\r\nRequires DOS 2.10 or later\r\n"},
      {Condition::memoryArenaError, "\r\nDOS memory-arena error\r\n"},
      {Condition::farHeapCorrupt, "\r\nFar heap corrupt\r\n"},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    tavik::Run run(host);
    run.location = 0x0123;
    writeReport(run, {c.condition, 0});
    EXPECT_EQ(host.output(), c.expected);
  }
}

TEST(Report, MessageTable) {
  const std::map<int, std::string> messages = {
      {5, "Illegal function call"},    {7, "Out of memory"},       {14, "Out of string space"},
      {24, "Device timeout"},          {25, "Device fault"},       {27, "Out of paper"},
      {52, "Bad file name or number"}, {53, "File not found"},     {54, "Bad file mode"},
      {55, "File already open"},       {57, "Device I/O error"},   {61, "Disk full"},
      {62, "Input past end of file"},  {63, "Bad record number"},  {64, "Bad file name"},
      {67, "Too many files"},          {68, "Device unavailable"}, {70, "Permission denied"},
      {71, "Disk not ready"},          {72, "Disk-media error"},   {75, "Path/File access error"},
      {76, "Path not found"},
  };
  for (int n = 1; n <= 255; ++n) {
    const auto it = messages.find(n);
    EXPECT_EQ(errorMessage(static_cast<std::uint8_t>(n)),
              it == messages.end() ? "Unprintable error" : it->second)
        << n;
  }
}

// A run with channels open on three files: 1 Input, then 2 and 3 Append,
// each Append channel holding one short line.
class EndRun : public ::testing::Test {
 protected:
  void SetUp() override {
    host.addFile("C:\\BBS\\IN.TXT", "in\r\n");
    host.addFile("C:\\BBS\\TWO.TXT", "");
    host.addFile("C:\\BBS\\THREE.TXT", "");
  }
  void openAll() {
    startRun(run);
    openChannel(run.files, "IN.TXT", 1, ChannelMode::Input);
    for (int n : {2, 3}) {
      openChannel(run.files, n == 2 ? "TWO.TXT" : "THREE.TXT", n, ChannelMode::Append);
      beginPrint(run.files, n);
      printText(run.files, "line " + std::to_string(n));
      printLineEnd(run.files);
    }
  }
  std::vector<std::string> closed() const {
    std::vector<std::string> names;
    for (const auto& c : host.calls()) {
      if (c.call == Call::close) names.push_back(c.name);
    }
    return names;
  }
  const std::vector<std::string> allThree = {"C:\\BBS\\IN.TXT", "C:\\BBS\\TWO.TXT",
                                             "C:\\BBS\\THREE.TXT"};

  MemoryHost host;
  tavik::Run run{host};
};

TEST_F(EndRun, NormalEndClosesEverythingQuietly) {
  host.setConsole(true, true);
  openAll();
  run.location = 0x00F4;
  EXPECT_EQ(exitStatus([&] { endRun(run); }), 0);
  EXPECT_EQ(closed(), allThree);
  EXPECT_TRUE(run.files.channels.empty());
  EXPECT_EQ(host.openHandles(), 0u);
  EXPECT_EQ(host.file("C:\\BBS\\TWO.TXT")->data, "line 2\r\n");
  EXPECT_EQ(host.file("C:\\BBS\\THREE.TXT")->data, "line 3\r\n");
  EXPECT_EQ(host.output(), "");
  EXPECT_EQ(host.keyWaits(), 0);
}

// A close that fails after a first error gives a second report with the
// first error's location; the channels after it are still closed and the
// key hold comes once, last.
TEST_F(EndRun, SecondErrorWhileClosing) {
  struct Case {
    std::string what;
    std::string failing;
    Call call;
    std::string second;
  };
  const std::vector<Case> cases = {
      {"middle channel's flush", "C:\\BBS\\TWO.TXT", Call::write, "Path/File access error"},
      {"last channel's close", "C:\\BBS\\THREE.TXT", Call::close, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost h;
    h.addFile("C:\\BBS\\IN.TXT", "in\r\n");
    h.addFile("C:\\BBS\\TWO.TXT", "");
    h.addFile("C:\\BBS\\THREE.TXT", "");
    h.setConsole(true, true);
    h.inject({c.call, c.call == Call::close ? Fault::sharing : Fault::other, c.failing, 1,
              std::nullopt});
    tavik::Run r(h);
    startRun(r);
    openChannel(r.files, "IN.TXT", 1, ChannelMode::Input);
    openChannel(r.files, "TWO.TXT", 2, ChannelMode::Append);
    openChannel(r.files, "THREE.TXT", 3, ChannelMode::Append);
    for (int n : {2, 3}) {
      beginPrint(r.files, n);
      printText(r.files, "line");
      printLineEnd(r.files);
    }
    r.location = 0x0058;
    EXPECT_EQ(exitStatus([] { raiseError(inputPastEndOfFile); }), 1);
    EXPECT_EQ(h.output(), expectedReport("Input past end of file", 0x0058) +
                              expectedReport(c.second, 0x0058) + holdPrompt);
    EXPECT_EQ(h.keyWaits(), 1);
    EXPECT_TRUE(r.files.channels.empty());
    EXPECT_EQ(h.openHandles(), 0u);
    EXPECT_EQ(h.file("C:\\BBS\\THREE.TXT")->data, "line\r\n");
  }
}

// Every close failing after a first raise: each failure is reported in turn
// by a raise nested in the closing of the one before, the channels after it
// are still closed, and the hold and the exit come once, after the last.
TEST_F(EndRun, EveryCloseFailingAfterARaise) {
  host.setConsole(true, true);
  host.inject({Call::close, Fault::other, "", 0, std::nullopt});
  openAll();
  run.location = 0x0064;
  EXPECT_EQ(exitStatus([] { raiseError(fileNotFound); }), 1);
  const std::string closeError = expectedReport("Path/File access error", 0x0064);
  EXPECT_EQ(host.output(), expectedReport("File not found", 0x0064) + closeError + closeError +
                               closeError + holdPrompt);
  EXPECT_EQ(host.keyWaits(), 1);
  EXPECT_EQ(closed(), allThree);
  EXPECT_TRUE(run.files.channels.empty());
  EXPECT_EQ(host.openHandles(), 0u);
  EXPECT_EQ(run.endingCode, ErrorCode::of(pathFileAccessError));
}

// The state at the raise is what the report sees: nothing is closed before
// it, and everything after it.
TEST_F(EndRun, ReportComesBeforeAnyClosing) {
  openAll();
  std::size_t handlesAtReport = 0, channelsAtReport = 0;
  EXPECT_EQ(raised(
                run, [] { raiseError(badFileMode); },
                [&] {
                  handlesAtReport = host.openHandles();
                  channelsAtReport = run.files.channels.size();
                }),
            badFileMode);
  EXPECT_EQ(handlesAtReport, 3u);
  EXPECT_EQ(channelsAtReport, 3u);
  EXPECT_EQ(host.openHandles(), 0u);
  EXPECT_EQ(host.file("C:\\BBS\\TWO.TXT")->data, "line 2\r\n");
}

// A raise with no run to report to is a fault of the program: it aborts,
// writing nothing.
TEST(RaiseOutsideARun, Aborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(raiseError(fileNotFound), "");
}

// The key hold needs both standard streams at the console, an error, and an
// error reported with a location.
TEST_F(EndRun, KeyHold) {
  struct Case {
    bool input, output;
    std::optional<ErrorCode> error;
    int exitStatus;
    bool hold;
  };
  const ErrorCode numbered = ErrorCode::of(53);
  const ErrorCode corrupt{Condition::stringSpaceCorrupt, 0};
  const ErrorCode arena{Condition::memoryArenaError, 0};
  const ErrorCode heap{Condition::farHeapCorrupt, 0};
  const ErrorCode version{Condition::requiresNewerSystem, 0};
  const std::vector<Case> cases = {
      {true, true, numbered, 1, true},      {true, false, numbered, 1, false},
      {false, true, numbered, 1, false},    {false, false, numbered, 1, false},
      {true, true, corrupt, 1, true},       {true, true, arena, 1, false},
      {true, true, heap, 1, false},         {true, true, version, 1, false},
      {true, true, std::nullopt, 0, false}, {false, false, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + std::to_string(c.output) +
                 std::string(c.error ? reportText(*c.error) : "normal end"));
    MemoryHost h;
    h.setConsole(c.input, c.output);
    tavik::Run r(h);
    startRun(r);
    r.location = 0x0010;
    std::string report;
    if (c.error) {
      report = c.error->hasLocation() ? expectedReport(reportText(*c.error), 0x0010)
                                      : "\r\n" + std::string(reportText(*c.error)) + "\r\n";
    }
    EXPECT_EQ(exitStatus([&] {
                if (c.error) raiseError(*c.error);
                endRun(r);
              }),
              c.exitStatus);
    EXPECT_EQ(h.output(), report + (c.hold ? holdPrompt : ""));
    EXPECT_EQ(h.keyWaits(), c.hold ? 1 : 0);
  }
}

// A close that fails at the normal end is reported with the normal end's
// location and is followed by the hold.
TEST_F(EndRun, FailureAtTheNormalEnd) {
  host.setConsole(true, true);
  host.inject({Call::write, Fault::noSpace, "C:\\BBS\\TWO.TXT", 1, std::nullopt});
  openAll();
  run.location = 0x00F4;
  EXPECT_EQ(exitStatus([&] { endRun(run); }), 1);
  EXPECT_EQ(host.output(), expectedReport("Disk full", 0x00F4) + holdPrompt);
  EXPECT_EQ(host.keyWaits(), 1);
  EXPECT_EQ(closed(), allThree);
  EXPECT_EQ(host.openHandles(), 0u);
}

// The break setting found at start-up is put back at every end that may
// hold the screen; after a condition reported without location it stays off.
TEST_F(EndRun, BreakSettingPutBack) {
  const std::vector<std::pair<std::optional<ErrorCode>, bool>> cases = {
      {std::nullopt, true},
      {ErrorCode::of(53), true},
      {ErrorCode{Condition::stringSpaceCorrupt, 0}, true},
      {ErrorCode{Condition::memoryArenaError, 0}, false},
      {ErrorCode{Condition::farHeapCorrupt, 0}, false},
  };
  for (const auto& [error, putBack] : cases) {
    SCOPED_TRACE(std::string(error ? reportText(*error) : "normal end"));
    for (bool foundOn : {true, false}) {
      MemoryHost h;
      h.setBreakChecking(foundOn);
      tavik::Run r(h);
      startRun(r);
      EXPECT_FALSE(h.breakChecking());
      if (error) reportError(r, *error);
      EXPECT_EQ(exitStatus([&] { endRun(r); }), error ? 1 : 0);
      EXPECT_EQ(h.breakChecking(), putBack && foundOn);
    }
  }
}

// The operating system's start-up test: too old to run ends at once with
// nothing written; too old with a report gives the report without location,
// no key hold even at the console, and the break setting untouched.  A host
// without the start-up part runs as one whose test passed, and no break
// setting is touched.
TEST(StartUp, SystemCheck) {
  {
    MemoryHost h;
    h.addFile("C:\\BBS\\TAVIK.CFG", "LOG\r\nACK\r\n");
    h.setSystemCheck(StartUp::SystemCheck::endSilently);
    EXPECT_EQ(exitStatus([&] { runTavik(h); }), 0);
    EXPECT_EQ(h.output(), "");
    EXPECT_TRUE(h.calls().empty());
    EXPECT_EQ(h.breakSwitches(), 0);
  }
  {
    MemoryHost h;
    h.addFile("C:\\BBS\\TAVIK.CFG", "LOG\r\nACK\r\n");
    h.setConsole(true, true);
    h.setSystemCheck(StartUp::SystemCheck::requiresNewerSystem);
    EXPECT_EQ(exitStatus([&] { runTavik(h); }), 1);
    EXPECT_EQ(h.output(), "\r\nRequires DOS 2.10 or later\r\n");
    EXPECT_TRUE(h.calls().empty());
    EXPECT_EQ(h.keyWaits(), 0);
    EXPECT_EQ(h.breakSwitches(), 0);
    EXPECT_TRUE(h.breakChecking());
  }
  {
    MemoryHost h;
    h.addFile("C:\\BBS\\TAVIK.CFG", "LOG\r\nACK\r\n");
    h.addFile("C:\\BBS\\LOG", "MARY,SMITH\r\n");
    h.lack(MemoryHost::Part::startUp);
    h.setSystemCheck(StartUp::SystemCheck::endSilently);
    EXPECT_EQ(exitStatus([&] { runTavik(h); }), 0);
    EXPECT_EQ(h.output(), "");
    EXPECT_TRUE(h.exists("C:\\BBS\\ACK"));
    EXPECT_EQ(h.breakSwitches(), 0);
    EXPECT_TRUE(h.breakChecking());
  }
}

// The code base is the host's, the same in every report of a run.
TEST(StartUp, CodeBaseComesFromTheHost) {
  MemoryHost h;
  h.setCodeBase(0x0A5C);
  h.addFile("C:\\BBS\\TWO.TXT", "");
  h.inject({Call::close, Fault::sharing, "C:\\BBS\\TWO.TXT", 1, std::nullopt});
  tavik::Run r(h);
  startRun(r);
  openChannel(r.files, "TWO.TXT", 2, ChannelMode::Append);
  r.location = 0x0058;
  reportError(r, ErrorCode::of(62));
  EXPECT_EQ(exitStatus([&] { endRun(r); }), 1);
  EXPECT_EQ(h.output(),
            "\r\nInput past end of file in module TAVIK    at address 0A5C:0058\r\n"
            "\r\nPermission denied in module TAVIK    at address 0A5C:0058\r\n");
  // A host without a code base of its own shows the fixed one.
  MemoryHost other;
  EXPECT_EQ(exitStatus([&] { runTavik(other); }), 1);
  EXPECT_EQ(other.output(), expectedReport("File not found", 0x0010));
}

}  // namespace
}  // namespace tavik
