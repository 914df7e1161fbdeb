// What a kill or a failed open at each system call of a run leaves, the
// calls seen through strace.  (The block sizes of the reads and writes of a
// run, its system-call budget, are checked by tests/syscalls.)
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "harness.h"

namespace tavik::systest {
namespace {

using Strings = std::vector<std::string>;

// Each call of `calls` once, as the injection names it: the call and which
// of its kind it is, counting from 1.
std::vector<std::pair<std::string, int>> occurrences(const Strings& calls, std::size_t from = 0) {
  std::map<std::string, int> seen;
  std::vector<std::pair<std::string, int>> points;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const int n = ++seen[calls[i]];
    if (i >= from) points.emplace_back(calls[i], n);
  }
  return points;
}

class Injected : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underLauncher()) GTEST_SKIP() << "native only";
    TAVIK_REQUIRE_TOOL("/usr/bin/strace", "strace");
  }
  TempDir traces_;
};

// A kill at each system call of a run, the calls taken from a trace of the
// same run.  Whatever the call, the bytes before the line's start are as
// they were, and after it stand the old bytes untouched, nothing, or the
// whole line with nothing stale after it; the next run then ends the file
// with its own line.  Under a sanitizer's runtime, which makes hundreds of
// calls of its own, the kills start where the program first asks for its
// working directory and leave out the runtime's memory calls.
TEST_F(Injected, KillAtEveryCall) {
  struct Target {
    std::string what;
    std::optional<std::string> old;
    std::size_t start;
    std::set<std::string> outcomes;  // all of them must be met
  };
  const std::vector<Target> targets = {
      {"fresh target", std::nullopt, 0, {"untouched", "nothing", "line"}},
      {"mark with stale bytes after it",
       "GOOD\r\n\x1a" + std::string(120, 'S'),
       6,
       {"untouched", "nothing", "line"}},
      {"line across a 4 KiB page", std::string(4096 - 40, 'o'), 4096 - 40, {"untouched", "line"}},
  };
  const std::string line = ackLine("Joe", "Smith");
  auto setUp = [](const fs::path& dir, const Target& t) {
    writeConfig(dir, "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
    if (t.old) writeFile(dir / "ACK.TXT", *t.old);
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.what);
    TempDir first;
    setUp(first.path(), t);
    const Strings calls = callsOfRun(first.path(), traces_ / "trace");
    std::size_t from = 0;
    std::set<std::string> leftOut;
#ifdef TAVIK_SANITIZED_PROGRAM
    from = std::find(calls.begin(), calls.end(), "getcwd") - calls.begin();
    leftOut = {"mmap", "munmap", "madvise", "mprotect"};
#endif
    ASSERT_GT(calls.size(), from + 10);
    const std::string old = t.old.value_or("");
    std::set<std::string> seen;
    for (const auto& [call, nth] : occurrences(calls, from)) {
      if (leftOut.count(call)) continue;
      SCOPED_TRACE("killed at " + call + " #" + std::to_string(nth));
      TempDir dir;
      setUp(dir.path(), t);
      runTavik(dir.path(), injecting(call, "signal=SIGKILL", nth));
      const auto content = readFileIfAny(dir / "ACK.TXT");
      std::string outcome = "untouched";
      if (content) {
        ASSERT_GE(content->size(), t.start) << show(*content);
        ASSERT_EQ(show(content->substr(0, t.start)), show(old.substr(0, t.start)));
        const std::string rest = content->substr(t.start);
        if (rest == line) {
          outcome = "line";
        } else if (rest.empty() && (!t.old || old.size() > t.start)) {
          outcome = "nothing";  // a file just made, or one cut at its mark
        } else {
          ASSERT_EQ(show(rest), show(old.substr(t.start))) << "neither old, nor nothing, nor line";
        }
      }
      seen.insert(outcome);
      expectSuccess(runTavik(dir.path()));
      EXPECT_EQ(show(readFile(dir / "ACK.TXT")),
                show(old.substr(0, t.start) + (outcome == "line" ? line : "") + line));
    }
    EXPECT_EQ(seen, t.outcomes);
  }
}

// No descriptor to be had, at each open of a run (EMFILE and ENFILE by
// turns): the open that meets it fails as any other failure of an open,
// 53 for the configuration and the log, 75 for the target, never "Path not
// found".  An open the run can do without (the directory's lock or its
// synchronisation) may leave the run to succeed.
TEST_F(Injected, NoDescriptorAtEachOpen) {
  TempDir first;
  writeConfig(first.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(first / "UPLOAD.LOG", "Joe,Smith\r\n");
  const Strings calls = callsOfRun(first.path(), traces_ / "trace");
  const std::map<std::string, std::string> expected = {
      {stepLocation("open config"), "File not found"},
      {stepLocation("open log"), "File not found"},
      {stepLocation("open target"), "Path/File access error"},
  };
  std::set<std::string> seen;
  const int opens = static_cast<int>(std::count(calls.begin(), calls.end(), "openat"));
  for (int nth = 1; nth <= opens; ++nth) {
    SCOPED_TRACE("open #" + std::to_string(nth));
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
    RunResult run =
        runTavik(dir.path(), injecting("openat", nth % 2 ? "error=EMFILE" : "error=ENFILE", nth));
    if (run.exitCode == 0) {
      expectSuccess(run);
      EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine("Joe", "Smith"));
      continue;
    }
    auto report = parseReport(run.out);
    ASSERT_TRUE(report) << run;
    ASSERT_TRUE(expected.count(report->location)) << run;
    EXPECT_EQ(report->message, expected.at(report->location)) << run;
    seen.insert(report->location);
  }
  EXPECT_EQ(seen.size(), expected.size());
}

// A run that succeeds hands its line to the disk before it exits: the
// target's write, fdatasync on it and its close come before the exit, and
// a target the run created has its directory synchronised too.
TEST_F(Injected, LineIsOnTheDiskBeforeTheExit) {
  for (const bool created : {true, false}) {
    SCOPED_TRACE(created ? "created" : "existing");
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
    if (!created) writeFile(dir / "ACK.TXT", "old\r\n");
    const fs::path trace = traces_ / "trace";
    RunOptions how;
    how.prefix = {"/usr/bin/strace",
                  "-f",
                  "-qq",
                  "-y",
                  "-o",
                  trace.string(),
                  "-e",
                  "trace=write,fdatasync,fsync,close,exit_group"};
    expectSuccess(runTavik(dir.path(), how));
    static const std::regex call(R"(^(?:\d+\s+)?([a-z_]+)\((?:\d+<([^>]*)>)?)");
    Strings onTarget;
    bool directorySynced = false;
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, call)) continue;
      if (m[2] == (dir / "ACK.TXT").string() || m[1] == "exit_group") onTarget.push_back(m[1]);
      if (m[1] == "fsync" && m[2] == dir.path().string()) directorySynced = true;
    }
    // The last calls of the run (a created target was closed once before,
    // by its creation).
    ASSERT_GE(onTarget.size(), 4u);
    EXPECT_EQ(Strings(onTarget.end() - 4, onTarget.end()),
              (Strings{"write", "fdatasync", "close", "exit_group"}));
    EXPECT_EQ(directorySynced, created);
  }
}

}  // namespace
}  // namespace tavik::systest
