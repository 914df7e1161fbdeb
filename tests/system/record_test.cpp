// --record on real files: the pair is kept only when the log gives it back,
// through the open that wrote it, and a kill at any call leaves no part of a
// pair or of a line.
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "common/text_model.h"
#include "harness.h"

namespace tavik::systest {
namespace {

RunResult recordRun(const fs::path& dir, const std::string& first, const std::string& last,
                    RunOptions how = {}) {
  how.arguments = {"--record", first, last};
  return runTavik(dir, how);
}

// Logs that cannot give a pair back: exit 3, a reason on standard error,
// nothing on standard output, and the log and the target byte for byte as
// they were.  Logs that can, with an unusual end, take the pair so that it
// is their last.
TEST(Record, KeepsOnlyWhatReadsBack) {
  struct Row {
    std::string what, logName, logText, reason;  // no reason: recorded
  };
  std::string early = "\"Ada\",\"Lindqvist\"\r\nJO,DOE\r\n\x1A";
  for (int i = 1; i <= 15; ++i)
    early += "Guest" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ",User\r\n";
  const std::vector<Row> rows = {
      {"lines appended after an early mark", "UPLOAD.LOG", early,
       "the log's end-of-file mark 0x1A at byte 27 has "},
      {"an editor's final LF", "UPLOAD.LOG", "\"Ada\",\"Lindqvist\"\r\n\n",
       "its last item, on line 2, has no partner"},
      {"echo Cher >>UPLOAD.LOG", "UPLOAD.LOG", "JO,DOE\r\nCher\n",
       "its last item, on line 2, has no partner"},
      {"an open quote at the end", "UPLOAD.LOG", "P,Q\r\nA,\"B",
       "the log ends inside a quoted item that opens at byte 7"},
      {"the null device", onDos() ? "NUL" : "/dev/null", "", "the log is a device"},
      {"LF CR at the end", "UPLOAD.LOG", "P,Q\r\nA,B\n\r", ""},
      {"LF alone at the end", "UPLOAD.LOG", "P,Q\r\nA,B\n", ""},
      {"no line end", "UPLOAD.LOG", "P,Q\r\nA,\"B\"  ", ""},
      {"a mark at the end", "UPLOAD.LOG", "P,Q\r\n\x1A", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeConfig(dir.path(), row.logName, "ACK.TXT");
    if (row.logName == "UPLOAD.LOG") writeFile(dir / "UPLOAD.LOG", row.logText);
    writeFile(dir / "ACK.TXT", "old\r\n");
    const auto before = snapshot(dir.path());
    const RunResult run = recordRun(dir.path(), "Bob", "Smith");
    if (!row.reason.empty()) {
      EXPECT_EQ(run.exitCode, 3) << run;
      EXPECT_EQ(run.out, "");
      // (DOS cannot redirect standard error: the reason goes to the screen.)
      if (!onDos()) {
        EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with("; `tavik --check` shows more\n")) << run.err;
      }
      EXPECT_EQ(snapshot(dir.path()), before);
      continue;
    }
    expectSuccess(run);
    EXPECT_EQ(readFile(dir / "ACK.TXT"), "old\r\n" + ackLine("Bob", "Smith"));
    const std::string after = readFile(dir / "UPLOAD.LOG");
    const model::Scan scan = model::scanLog(after);
    EXPECT_EQ(scan.error, 0) << show(after);
    EXPECT_EQ(scan.first, "Bob");
    EXPECT_EQ(scan.last, "Smith");
    // The next run thanks the same uploader.
    expectSuccess(runTavik(dir.path()));
  }
}

// The log is renamed and a new, empty one put in its place while the pair's
// commit waits: the pair is read back through the open that wrote it, in the
// renamed log, and thanked; the new log is never looked at.
TEST(Record, LogRotatedWhileTheCommitWaits) {
  TAVIK_NATIVE_ONLY();
  TAVIK_REQUIRE_TOOL("/usr/bin/strace", "strace");
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\n");
  RunOptions how = injecting("fdatasync", "delay_enter=1500000", 1);
  RunResult run;
  std::thread recording([&] { run = recordRun(dir.path(), "Ann", "Lee", how); });
  // The pair is written before the commit that waits.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (readFile(dir / "UPLOAD.LOG").find("Ann") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  fs::rename(dir / "UPLOAD.LOG", dir / "UPLOAD.OLD");
  writeFile(dir / "UPLOAD.LOG", "");
  recording.join();
  expectSuccess(run);
  EXPECT_GE(run.elapsed.count(), 1.4) << "the commit did not wait";
  EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine("Ann", "Lee"));
  EXPECT_EQ(readFile(dir / "UPLOAD.OLD"), "JO,DOE\r\n\"Ann\",\"Lee\"\r\n");
  EXPECT_EQ(readFile(dir / "UPLOAD.LOG"), "");
}

// A neighbour appends to the target without the lock while the run reads
// the target's last 128 bytes (the read is held up): the run sees the file
// has grown and does not cut it at its mark, so the neighbour's text stays,
// and the line goes after it.
TEST(Record, TargetThatGrowsWhileItsEndIsReadIsNotCut) {
  TAVIK_NATIVE_ONLY();
  TAVIK_REQUIRE_TOOL("/usr/bin/strace", "strace");
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
  const std::string old = "old\r\n\x1Astale";
  writeFile(dir / "ACK.TXT", old);
  const RunOptions how = injecting("read", "delay_exit=800000", 1, dir / "ACK.TXT");
  RunResult run;
  std::thread running([&] { run = runTavik(dir.path(), how); });
  std::this_thread::sleep_for(400ms);
  {
    std::ofstream neighbour(dir / "ACK.TXT", std::ios::app | std::ios::binary);
    neighbour << "NEIGHBOUR\r\n";
  }
  running.join();
  expectSuccess(run);
  EXPECT_GE(run.elapsed.count(), 0.7) << "the read was not held up";
  EXPECT_EQ(show(readFile(dir / "ACK.TXT")), show(old + "NEIGHBOUR\r\n" + ackLine("Joe", "Smith")));
}

using Strings = std::vector<std::string>;

// A kill at each system call of a run with names of 700 bytes and more, a
// recording one and a plain one: the log holds its old text and either all
// of the pair or none of it, the target its old text and either the whole
// line or none of it, and the next run thanks whoever the log then names.
TEST(Record, KillAtEveryCallLeavesNoHalfPairAndNoHalfLine) {
  TAVIK_NATIVE_ONLY();
  TAVIK_REQUIRE_TOOL("/usr/bin/strace", "strace");
#ifdef TAVIK_SANITIZED_PROGRAM
  GTEST_SKIP() << "the sanitizer's runtime makes hundreds of calls of its own";
#endif
  const std::string first(700, 'F'), last(720, 'L');
  const std::string oldLog = "JO,DOE\r\n", oldTarget = "old\r\n";
  const std::string pair = "\"" + first + "\",\"" + last + "\"\r\n";
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "--record" : "plain run");
    const std::string logText = recording ? oldLog : oldLog + pair;
    const auto setUp = [&](const fs::path& d) {
      writeConfig(d, "UPLOAD.LOG", "ACK.TXT");
      writeFile(d / "UPLOAD.LOG", logText);
      writeFile(d / "ACK.TXT", oldTarget);
    };
    RunOptions how;
    if (recording) how.arguments = {"--record", first, last};
    TempDir first_, traces;
    setUp(first_.path());
    const Strings calls = callsOfRun(first_.path(), traces / "trace", how);
    ASSERT_GT(calls.size(), 20u);
    std::map<std::string, int> seen;
    std::set<std::string> outcomes;
    for (const std::string& call : calls) {
      const int nth = ++seen[call];
      SCOPED_TRACE("killed at " + call + " #" + std::to_string(nth));
      TempDir dir;
      setUp(dir.path());
      RunOptions kill = injecting(call, "signal=SIGKILL", nth);
      kill.arguments = how.arguments;
      runTavik(dir.path(), kill);
      const std::string log = readFile(dir / "UPLOAD.LOG");
      const std::string target = readFile(dir / "ACK.TXT");
      const bool pairIn = log == oldLog + pair;
      ASSERT_TRUE(log == logText || pairIn) << show(log.substr(0, 100)) << " ... " << log.size();
      const std::string line = ackLine(first, last);
      ASSERT_TRUE(target == oldTarget || target == oldTarget + line)
          << show(target.substr(0, 100)) << " ... " << target.size();
      // A line is only ever written for a pair that stays.
      if (target != oldTarget) {
        EXPECT_TRUE(pairIn);
      }
      outcomes.insert(std::string(pairIn ? "pair" : "no pair") +
                      (target == oldTarget ? "" : ", line"));
      const RunResult next = runTavik(dir.path());
      expectSuccess(next);
      EXPECT_EQ(readFile(dir / "ACK.TXT"), target + (pairIn ? line : ackLine("JO", "DOE")));
    }
    const std::set<std::string> want = recording
                                           ? std::set<std::string>{"no pair", "pair", "pair, line"}
                                           : std::set<std::string>{"pair", "pair, line"};
    EXPECT_EQ(outcomes, want);
  }
}

}  // namespace
}  // namespace tavik::systest
