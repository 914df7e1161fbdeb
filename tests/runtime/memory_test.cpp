// Memory that runs out: the allocator raises 14 "Out of string space" while a
// line or item is collected or stored, and 7 "Out of memory" while a channel
// record is made.
//
// The allocator of this binary fails on demand (common/failing_new.h).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "common/failing_new.h"
#include "common/raise.h"
#include "expected_report.h"
#include "files/files.h"
#include "files/input/input.h"
#include "host/memory_host.h"

namespace tavik {
namespace {

const std::string big = "C:\\BBS\\BIG.TXT";
constexpr std::size_t textSize = 2000;

class OutOfMemory : public ::testing::Test {
 protected:
  void TearDown() override { stopFailingAllocations(); }

  MemoryHost host;
  tavik::Run run{host};
};

// Collecting a line or an item: the string that grows past what is left
// raises 14 at the running step, the
// destination keeps its value, and the run ends as after any error.
TEST_F(OutOfMemory, StringSpaceWhileAnInputStatementCollectsOrStores) {
  const std::string text(textSize, 'x');
  struct Case {
    const char* what;
    std::string content;
    std::function<void(Files&, std::string&)> statement;
  };
  const std::vector<Case> cases = {
      {"readLine", text + "\r\n", [](Files& f, std::string& d) { readLine(f, 1, d); }},
      {"readItem", text + ",y\r\n", [](Files& f, std::string& d) { readItem(f, 1, d); }},
      {"quoted readItem", "\"" + text + "\",y\r\n",
       [](Files& f, std::string& d) { readItem(f, 1, d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost h;
    h.addFile(big, c.content);
    tavik::Run r(h);
    openChannel(r.files, "BIG.TXT", 1, ChannelMode::Input);
    r.location = 0x0058;
    std::string destination = "before";
    std::size_t channelsAtReport = 0;
    failAllocation(textSize / 2, 2 * textSize);
    EXPECT_EQ(raised(
                  r, [&] { c.statement(r.files, destination); },
                  [&] { channelsAtReport = r.files.channels.size(); }),
              outOfStringSpace);
    EXPECT_TRUE(allocationFailed());
    EXPECT_EQ(h.output(), expectedReport("Out of string space", 0x0058));
    EXPECT_EQ(destination, "before");
    EXPECT_EQ(channelsAtReport, 1u);
    EXPECT_TRUE(r.files.channels.empty());
    EXPECT_EQ(h.openHandles(), 0u);
  }
}

// No memory for the record of a channel whose file is open: 7, with the file
// closed by the end of the run; memory that runs out later is 14 again.
TEST_F(OutOfMemory, ChannelRecord) {
  host.addFile(big, "x\r\n");
  run.location = 0x0040;
  std::size_t handlesAtReport = 0;
  failAllocation(sizeof(Channel), sizeof(Channel));
  EXPECT_EQ(raised(
                run, [&] { openChannel(run.files, "BIG.TXT", 1, ChannelMode::Input); },
                [&] { handlesAtReport = host.openHandles(); }),
            outOfMemory);
  EXPECT_EQ(host.output(), expectedReport("Out of memory", 0x0040));
  EXPECT_EQ(handlesAtReport, 1u);
  EXPECT_EQ(host.openHandles(), 0u);
  EXPECT_TRUE(run.files.channels.empty());
  EXPECT_EQ(run.files.allocationError, outOfStringSpace);
  EXPECT_EQ(run.files.openingFile, noFile);
}

// The whole program: a first name longer than memory allows ends the run with
// 14 at the step that reads it, and the target is never opened; no memory
// for the target's record is 7 at the step that opens it (the file, created
// by then, stays empty).
TEST_F(OutOfMemory, WholeRun) {
  struct Case {
    const char* what;
    std::size_t min, max;
    int nth;
    std::string report;
    bool targetCreated;
  };
  const std::vector<Case> cases = {
      // (Sizes from textSize on: the in-memory host's log of calls, which the
      // reads of the scan grow, stays below that.)
      {"a long first name", textSize, 2 * textSize, 1,
       expectedReport("Out of string space", readFirstName), false},
      // Records: Tavik.cfg, the log, the log read again under its lock, the
      // target.
      {"the record that reads the log again", sizeof(Channel), sizeof(Channel), 3,
       expectedReport("Out of memory", openLog), false},
      {"the target's record", sizeof(Channel), sizeof(Channel), 4,
       expectedReport("Out of memory", openTarget), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost h;
    h.setConsole(true, true);
    h.addFile("C:\\BBS\\TAVIK.CFG", "LOG.TXT\r\nACK.TXT\r\n");
    h.addFile("C:\\BBS\\LOG.TXT", std::string(textSize, 'F') + ",DOE\r\n");
    failAllocation(c.min, c.max, c.nth);
    EXPECT_EQ(exitStatus([&] { runTavik(h); }), 1);
    EXPECT_EQ(h.output(), c.report + "\r\nHit any key to return to system\r\n");
    EXPECT_EQ(h.keyWaits(), 1);
    EXPECT_EQ(h.exists("C:\\BBS\\ACK.TXT"), c.targetCreated);
    EXPECT_EQ(h.openHandles(), 0u);
  }
}

}  // namespace
}  // namespace tavik
