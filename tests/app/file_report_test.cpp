// The line after a report that names the file, on the in-memory host (whose
// host path is the resolved name and which keeps no causes of its own): the
// report stays as it is, the line follows it, and it is made without memory
// when memory has run out.
#include "app/file_report.h"

#include <gtest/gtest.h>

#include "app/check.h"
#include "app/main_sequence.h"
#include "common/failing_new.h"
#include "common/raise.h"
#include "expected_report.h"
#include "host/memory_host.h"

namespace tavik {
namespace {

const std::string config = "C:\\BBS\\TAVIK.CFG";
const std::string log = "C:\\BBS\\UPLOAD.LOG";

struct Case {
  const char* what;
  std::function<void(MemoryHost&)> setup;
  std::string message;
  StepLocation step;
  std::string line;  // on standard error
};

TEST(FileReport, EachReportIsFollowedByTheLineThatNamesTheFile) {
  const auto files = [](std::string cfg, std::string logText) {
    return [=](MemoryHost& h) {
      h.addFile(config, cfg);
      h.addFile(log, logText);
    };
  };
  const std::string cfg = "UPLOAD.LOG\r\nACK.TXT\r\n";
  const std::vector<Case> cases = {
      {"no Tavik.cfg", [](MemoryHost&) {}, "File not found", openConfiguration,
       "tavik: Tavik.cfg \"Tavik.cfg\" (C:\\BBS\\TAVIK.CFG): no such file\n"},
      {"an empty Tavik.cfg", files("", ""), "Input past end of file", readLogFileName,
       "tavik: Tavik.cfg \"Tavik.cfg\" (C:\\BBS\\TAVIK.CFG): no line in it: line 1 must name the "
       "log, line 2 the target\n"},
      {"an empty line 2", files("UPLOAD.LOG\r\n\r\n", "A,B\r\n"), "Bad file name or number",
       openTarget, "tavik: the target \"\": Tavik.cfg line 2 is empty: it must name the target\n"},
      {"a name part with two dots", files("A.B.C\r\nACK.TXT\r\n", ""), "Bad file name", openLog,
       "tavik: the log \"A.B.C\": a DOS name part holds at most one dot\n"},
      {"a control byte in a name", files("UPLOAD.LOG\r\nACK\x01.TXT\r\n", "A,B\r\n"),
       "Bad file name", openTarget,
       "tavik: the target \"ACK\\x01.TXT\": the byte 0x01 may not stand in a DOS name\n"},
      {"blanks at the end of the log", files(cfg, "A,B\r\n   "), "Input past end of file",
       readFirstName,
       "tavik: the log \"UPLOAD.LOG\" (C:\\BBS\\UPLOAD.LOG): the log ends in blanks where a run "
       "looks for one more item\n"},
      {"an item too long", files(cfg, std::string(40000, 'x') + ",y\r\n"), "Illegal function call",
       readFirstName,
       "tavik: the log \"UPLOAD.LOG\" (C:\\BBS\\UPLOAD.LOG): an item of 32,767 bytes or more\n"},
      {"a device name the target cannot be", files("UPLOAD.LOG\r\nKYBD:\r\n", "A,B\r\n"),
       "Bad file mode", openTarget,
       "tavik: the target \"KYBD:\" (a device): a device name that cannot be written\n"},
      {"a lock held elsewhere",
       [&](MemoryHost& h) {
         files(cfg, "A,B\r\n")(h);
         h.inject({MemoryHost::Call::lock, Fault::sharing, log, 1, std::nullopt});
       },
       "Permission denied", openLog,
       "tavik: the log \"UPLOAD.LOG\" (C:\\BBS\\UPLOAD.LOG): in use or locked by another "
       "process, or write-protected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool checking : {false, true}) {
      MemoryHost host;
      c.setup(host);
      const int status = exitStatus([&] {
        if (checking) {
          runCheck(host, nameFileAfterReport);
        } else {
          runTavik(host, {}, nameFileAfterReport);
        }
      });
      EXPECT_EQ(status, 1);
      const std::string report = expectedReport(c.message, c.step);
      // The report is the same, byte for byte, and the line follows it: the
      // check's too.
      if (checking) {
        EXPECT_TRUE(host.output().ends_with(report)) << host.output();
      } else {
        EXPECT_EQ(host.output(), report);
      }
      EXPECT_EQ(host.errorOutput(), c.line);
    }
  }
}

// Without the hook (as on DOS, where the host has no such line) a report is
// all there is.
TEST(FileReport, NoLineWithoutTheHook) {
  MemoryHost host;
  EXPECT_EQ(exitStatus([&] { runTavik(host); }), 1);
  EXPECT_EQ(host.output(), expectedReport("File not found", openConfiguration));
  EXPECT_EQ(host.errorOutput(), "");
}

// Memory that runs out while an item is collected: the line names the file
// and the cause from what the run holds already (no path: finding it would
// need memory), and the report stays the only one.
TEST(FileReport, MadeWithoutMemoryWhenMemoryRanOut) {
  MemoryHost host;
  host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
  host.addFile(log, std::string(2000, 'x') + ",y\r\n");
  failAllocation(1000, 4000);
  const int status = exitStatus([&] { runTavik(host, {}, nameFileAfterReport); });
  EXPECT_TRUE(allocationFailed());
  stopFailingAllocations();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(host.output(), expectedReport("Out of string space", testLogEnd));
  EXPECT_EQ(host.errorOutput(), "tavik: the log \"UPLOAD.LOG\": no memory left for the text\n");
}

}  // namespace
}  // namespace tavik
