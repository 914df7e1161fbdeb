// Other Windows processes: a file held open without sharing, the lock an
// Append channel takes, concurrent runs on one target, and the Win32 host's
// own checks run on the Windows side.
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/main_sequence.h"
#include "wine_harness.h"

namespace tavik::wintest {
namespace {

const std::string kLog = "JO,DOE\r\n";
const std::string kOld = "OLD LINE\r\n";

struct HeldCase {
  const char* title;
  const char* holdCommand;  // "hold" (no sharing) or "holdlock" (the Append lock)
  const char* heldFile;
  bool targetExists;
  const char* message;  // nullptr: success
  unsigned step;
  // The least time the run must take (it waits out a held lock).
  std::chrono::milliseconds atLeast;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.title;
}

class HeldByAnotherProcess : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldByAnotherProcess, GivesPermissionDeniedAtItsOpen) {
  const HeldCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "UPLOAD.LOG", kLog);
  writeFile(dir / "Tavik.cfg", "UPLOAD.LOG\r\nACK.TXT\r\n");
  if (c.targetExists) writeFile(dir / "ACK.TXT", kOld);
  const std::string heldBefore = readFileIfAny(dir / c.heldFile).value_or("");

  RunResult run;
  {
    Holder holder(dir.path(), c.holdCommand, c.heldFile);
    ASSERT_TRUE(holder.holding()) << "the helper said \"" << show(holder.said()) << "\"";
    run = runTavik(dir.path());
  }

  const std::optional<std::string> target = readFileIfAny(dir / "ACK.TXT");
  if (c.message == nullptr) {
    EXPECT_EQ(run.out, "") << run;
    EXPECT_EQ(run.exitCode, 0) << run;
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(show(*target), show((c.targetExists ? kOld : "") + ackLine("JO", "DOE")));
  } else {
    EXPECT_EQ(show(run.out), show(report(c.message, c.step))) << run;
    EXPECT_EQ(run.exitCode, 1) << run;
    // The held file is as it was, and a target that was missing stays so
    // unless it was the held file.
    EXPECT_EQ(show(readFileIfAny(dir / c.heldFile).value_or("")), show(heldBefore));
    if (!c.targetExists && std::string(c.heldFile) != "ACK.TXT") {
      EXPECT_FALSE(target.has_value());
    }
  }
  EXPECT_GE(run.elapsed, c.atLeast) << run;
}

const HeldCase kHeldCases[] = {
    {"ConfigurationHeld", "hold", "Tavik.cfg", false, "Permission denied", openConfiguration, 0ms},
    {"LogHeld", "hold", "UPLOAD.LOG", false, "Permission denied", openLog, 0ms},
    {"TargetHeld", "hold", "ACK.TXT", true, "Permission denied", openTarget, 0ms},
    // The helper's open made the missing target; holding it still refuses.
    {"NewTargetHeld", "hold", "ACK.TXT", false, "Permission denied", openTarget, 0ms},
    // Another run's lock is waited for, ten seconds at most.
    {"TargetLockHeld", "holdlock", "ACK.TXT", true, "Permission denied", openTarget, 9500ms},
    // A run that records its uploader holds the log's lock exclusive: a
    // plain run's shared lock on the log waits for it, ten seconds at most.
    {"LogLockHeld", "holdlock", "UPLOAD.LOG", true, "Permission denied", openLog, 9500ms},
};

INSTANTIATE_TEST_SUITE_P(Table, HeldByAnotherProcess, ::testing::ValuesIn(kHeldCases),
                         [](const auto& p) { return std::string(p.param.title); });

TEST(AppendLock, ReleasedWhileWaitingLetsTheRunGoOn) {
  TempDir dir;
  writeFile(dir / "UPLOAD.LOG", kLog);
  writeFile(dir / "Tavik.cfg", "UPLOAD.LOG\r\nACK.TXT\r\n");
  writeFile(dir / "ACK.TXT", kOld);
  auto holder = std::make_unique<Holder>(dir.path(), "holdlock", "ACK.TXT");
  ASSERT_TRUE(holder->holding()) << "the helper said \"" << show(holder->said()) << "\"";
  std::thread release([&] {
    std::this_thread::sleep_for(2s);
    holder.reset();
  });
  const RunResult run = runTavik(dir.path());
  release.join();
  EXPECT_EQ(run.out, "") << run;
  EXPECT_EQ(run.exitCode, 0) << run;
  EXPECT_GE(run.elapsed, 1500ms) << run;
  EXPECT_EQ(show(readFileIfAny(dir / "ACK.TXT").value_or("")), show(kOld + ackLine("JO", "DOE")));
}

// Runs started together, each in its own directory with its own log, all
// naming one target from the root: every line arrives once and whole.
TEST(ConcurrentRuns, LoseNoLine) {
  constexpr int runs = 48;
  TempDir shared;
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::string targetName = "Z:" + shared.path().string();
  for (char& ch : targetName) {
    if (ch == '/') ch = '\\';
  }
  targetName += "\\ACK.TXT";
  std::multiset<std::string> expected;
  for (int i = 0; i < runs; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    const std::string first = "F" + std::to_string(i);
    const std::string last = "LAST" + std::to_string(i * 7);
    writeFile(*dirs.back() / "UPLOAD.LOG", first + "," + last + "\r\n");
    writeFile(*dirs.back() / "Tavik.cfg", "UPLOAD.LOG\r\n" + targetName + "\r\n");
    expected.insert(ackLine(first, last));
  }
  std::vector<RunResult> results(runs);
  std::vector<std::thread> threads;
  for (int i = 0; i < runs; ++i) {
    threads.emplace_back([&, i] { results[i] = runTavik(dirs[i]->path(), 120s); });
  }
  for (std::thread& t : threads) t.join();
  for (const RunResult& run : results) {
    EXPECT_EQ(run.out, "") << run;
    EXPECT_EQ(run.exitCode, 0) << run;
  }
  const std::string target = readFileIfAny(shared / "ACK.TXT").value_or("");
  std::multiset<std::string> lines;
  for (std::size_t at = 0; at < target.size();) {
    std::size_t end = target.find("\r\n", at);
    if (end == std::string::npos) {
      lines.insert(target.substr(at));
      break;
    }
    lines.insert(target.substr(at, end + 2 - at));
    at = end + 2;
  }
  EXPECT_EQ(lines, expected) << show(target);
}

TEST(Win32Host, ChecksPassOnTheWindowsSide) {
  if (options().hostChecks.empty()) GTEST_SKIP() << "no --host-checks given";
  TempDir dir;
  const RunResult run = runWindows(dir.path(), {options().hostChecks}, 60s);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.rfind("0 of ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace tavik::wintest
