// Runs that finish an upload at the same moment share one target: every line
// must arrive once and whole.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "harness.h"

namespace tavik::systest {
namespace {

constexpr int kRuns = 64;

struct Started {
  pid_t pid;
  fs::path dir;
};

// Starts one tavik per directory, all released at once, and waits for all.
// Each run's standard output and error go to "out" in its directory, or all
// to one open file `sharedOut` when it is given.
std::vector<int> runTogether(const std::vector<fs::path>& dirs,
                             std::optional<fs::path> sharedOut = std::nullopt) {
  std::vector<std::string> words = tavikCommand({});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int gate[2];
  if (::pipe(gate) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const int shared =
      sharedOut ? ::open(sharedOut->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  std::vector<pid_t> pids;
  for (const auto& dir : dirs) {
    std::string cwd = dir.string();
    std::string out = (dir / "out").string();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      int fd = shared >= 0 ? shared : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate for all
  if (shared >= 0) ::close(shared);

  std::vector<int> codes(pids.size(), -1);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  size_t left = pids.size();
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < pids.size(); ++i) {
      if (pids[i] < 0) continue;
      int status = 0;
      if (::waitpid(pids[i], &status, WNOHANG) == pids[i]) {
        codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pids[i] = -1;
        --left;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  for (pid_t pid : pids) {
    if (pid < 0) continue;
    ADD_FAILURE() << "a run did not end";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return codes;
}

// Checks that `content` is `prefix` followed by exactly the lines in
// `expected`, each once, in any order.
void expectLinesOnce(const std::string& content, const std::string& prefix,
                     std::multiset<std::string> expected) {
  ASSERT_TRUE(content.starts_with(prefix)) << show(content.substr(0, 200));
  size_t pos = prefix.size();
  while (pos < content.size()) {
    size_t end = content.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "torn tail: " << show(content.substr(pos));
    std::string line = content.substr(pos, end + 2 - pos);
    auto it = expected.find(line);
    ASSERT_NE(it, expected.end()) << "unexpected or repeated line at " << pos << ": " << show(line);
    expected.erase(it);
    pos = end + 2;
  }
  EXPECT_TRUE(expected.empty()) << expected.size() << " lines lost";
}

TEST(Concurrency, SimultaneousRunsEachAppendTheirLine) {
  TAVIK_NATIVE_ONLY();
  struct Row {
    std::string what;
    std::optional<std::string> old;
    std::string kept;
    bool sharedLog;
  };
  const std::vector<Row> rows = {
      {"target missing", std::nullopt, "", false},
      {"target existing", "Header\r\n", "Header\r\n", false},
      {"target ending in a mark", "Header\r\n\x1a stale", "Header\r\n", false},
      {"one shared log", std::nullopt, "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir root;
    fs::path target = root / "ACK.TXT";
    if (row.old) writeFile(target, *row.old);
    writeFile(root / "SHARED.LOG", "Joe,Smith\r\n");
    std::vector<fs::path> dirs;
    std::multiset<std::string> expected;
    for (int i = 0; i < kRuns; ++i) {
      fs::path dir = root / ("p" + std::to_string(i));
      fs::create_directory(dir);
      if (row.sharedLog) {
        writeConfig(dir, (root / "SHARED.LOG").string(), target.string());
        expected.insert(ackLine("Joe", "Smith"));
      } else {
        std::string first = "User" + std::to_string(i), last = "Tester" + std::to_string(i);
        writeConfig(dir, "UPLOAD.LOG", target.string());
        writeFile(dir / "UPLOAD.LOG", first + "," + last + "\r\n");
        expected.insert(ackLine(first, last));
      }
      dirs.push_back(dir);
    }
    std::vector<int> codes = runTogether(dirs);
    for (size_t i = 0; i < codes.size(); ++i) {
      EXPECT_EQ(codes[i], 0) << "run " << i << ": " << show(readFile(dirs[i] / "out"));
      EXPECT_EQ(readFile(dirs[i] / "out"), "") << "run " << i;
    }
    expectLinesOnce(readFile(target), row.kept, expected);
  }
}

// A program that appends to the target with O_APPEND and no lock, next to
// runs one after another: no line of either is lost or overwritten.
TEST(Concurrency, UnlockedAppendingNeighbourLosesNothing) {
  TAVIK_NATIVE_ONLY();
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
  writeFile(dir / "ACK.TXT", "Header\r\n");
  std::atomic<bool> stop = false;
  std::multiset<std::string> expected;
  std::thread neighbour([&] {
    const int fd = ::open((dir / "ACK.TXT").c_str(), O_WRONLY | O_APPEND);
    for (int i = 0; !stop; ++i) {
      const std::string line = "neighbour " + std::to_string(i) + "\r\n";
      if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
        expected.insert(line);
      std::this_thread::sleep_for(20us);
    }
    ::close(fd);
  });
  constexpr int kSequentialRuns = 200;
  std::multiset<std::string> runs;
  for (int i = 0; i < kSequentialRuns; ++i) {
    RunResult run = runTavik(dir.path());
    EXPECT_EQ(run.exitCode, 0) << run;
    runs.insert(ackLine("Joe", "Smith"));
  }
  stop = true;
  neighbour.join();
  expected.insert(runs.begin(), runs.end());
  expectLinesOnce(readFile(dir / "ACK.TXT"), "Header\r\n", expected);
}

// Runs that create a missing target at the same moment under two spellings
// of one name make one file, which holds every line.
TEST(Concurrency, RacingCreationsUnderTwoSpellingsMakeOneFile) {
  TAVIK_NATIVE_ONLY();
  constexpr int kTrials = 10, kRunsEach = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir root;
    fs::create_directory(root / "t");
    std::vector<fs::path> dirs;
    std::multiset<std::string> expected;
    for (int i = 0; i < kRunsEach; ++i) {
      fs::path d = root / ("p" + std::to_string(i));
      fs::create_directory(d);
      writeConfig(d, "UPLOAD.LOG", (root / "t" / (i % 2 ? "SHARED.TXT" : "shared.txt")).string());
      const std::string first = "User" + std::to_string(i);
      writeFile(d / "UPLOAD.LOG", first + ",Tester\r\n");
      expected.insert(ackLine(first, "Tester"));
      dirs.push_back(d);
    }
    for (int code : runTogether(dirs)) EXPECT_EQ(code, 0);
    const std::vector<std::string> made = listDir(root / "t");
    ASSERT_EQ(made.size(), 1u) << "two files for one name";
    expectLinesOnce(readFile(root / "t" / made[0]), "", expected);
  }
}

// Failing runs that share one file for standard output and standard error
// each write their report in one piece, and the line that names the file in
// another: neither is ever cut by another run's text.
TEST(Concurrency, ReportsToOneSharedOutputStayWhole) {
  TAVIK_NATIVE_ONLY();
  constexpr int kFailingRuns = 200;
  TempDir root;
  std::vector<fs::path> dirs;
  for (int i = 0; i < kFailingRuns; ++i) {
    dirs.push_back(root / ("p" + std::to_string(i)));
    fs::create_directory(dirs.back());  // no Tavik.cfg: every run fails
  }
  for (int code : runTogether(dirs, root / "out")) EXPECT_EQ(code, 1);
  const std::string out = readFile(root / "out");
  const std::string report =
      "\r\nFile not found in module TAVIK    at address 1F4A:" + stepLocation("open config") +
      "\r\n";
  std::multiset<std::string> lines;
  for (const fs::path& d : dirs)
    lines.insert("tavik: Tavik.cfg \"Tavik.cfg\" (" + (d / "Tavik.cfg").string() +
                 "): no such file\n");
  int reports = 0;
  std::string_view rest = out;
  while (!rest.empty()) {
    if (rest.starts_with(report)) {
      ++reports;
      rest.remove_prefix(report.size());
      continue;
    }
    const std::string line(rest.substr(0, rest.find('\n') + 1));
    const auto known = lines.find(line);
    ASSERT_NE(known, lines.end()) << "text mixed at: " << show(std::string(rest.substr(0, 200)));
    lines.erase(known);
    rest.remove_prefix(line.size());
  }
  EXPECT_EQ(reports, kFailingRuns);
  EXPECT_TRUE(lines.empty()) << lines.size() << " lines missing";
}

// Holds the target's lock, on its lock file, for `hold` or until the run
// ends, while one run waits for it.
RunResult runAgainstHeldLock(const fs::path& dir, std::chrono::milliseconds hold) {
  int fd = ::open((dir / ".ACK.TXT.lock").c_str(), O_RDWR | O_CREAT, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  std::atomic<bool> ended = false;
  std::thread releaser([&] {
    auto until = std::chrono::steady_clock::now() + hold;
    while (!ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ::flock(fd, LOCK_UN);
  });
  RunOptions how;
  how.timeout = 30s;
  RunResult run = runTavik(dir, how);
  ended = true;
  releaser.join();
  ::close(fd);
  return run;
}

TEST(Concurrency, WaitsForAnotherRunsLock) {
  TAVIK_NATIVE_ONLY();
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
  writeFile(dir / "ACK.TXT", "Header\r\n");
  RunResult run = runAgainstHeldLock(dir.path(), 1500ms);
  expectSuccess(run);
  EXPECT_GE(run.elapsed.count(), 1.4) << "wrote while the lock was held";
  EXPECT_EQ(readFile(dir / "ACK.TXT"), "Header\r\n" + ackLine("Joe", "Smith"));
}

// The one slow case: a lock that is never released within the bound.
TEST(Concurrency, GivesUpOnALockAfterTenSeconds) {
  TAVIK_NATIVE_ONLY();
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
  writeFile(dir / "ACK.TXT", "Header\r\n\x1a");
  RunResult run = runAgainstHeldLock(dir.path(), 25s);
  expectFailureAt(run, "Permission denied", "open target");
  expectNamingLine(run, "the target", "ACK.TXT", dir / "ACK.TXT",
                   "locked by another process for 10 s");
  EXPECT_GE(run.elapsed.count(), 9.5) << run;
  EXPECT_LE(run.elapsed.count(), 13.0) << run;
  EXPECT_EQ(readFile(dir / "ACK.TXT"), "Header\r\n\x1a");
}

// A process of the user nobody that holds flock on the files it may read
// (shared on some, exclusive on others) until it is killed.
class ReaderHoldingLocks {
 public:
  ReaderHoldingLocks(const std::vector<std::pair<fs::path, int>>& locks) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
      std::string held;
      for (const auto& [file, operation] : locks) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        held += fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0 ? 'y' : 'n';
      }
      (void)!::write(ready[1], held.data(), held.size());
      for (;;) ::pause();
    }
    ::close(ready[1]);
    held_.resize(locks.size());
    const ssize_t n = ::read(ready[0], held_.data(), held_.size());
    held_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(ready[0]);
  }
  ~ReaderHoldingLocks() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // One 'y' per lock taken.
  const std::string& held() const { return held_; }

 private:
  pid_t pid_ = -1;
  std::string held_;
};

// Someone who may only read the target and the log holds flock on them, an
// exclusive one on the log: runs and recording runs still go on at once,
// since they lock files beside them that only those who may write them can
// open: 0600 beside a 0644 target, with the target's owner.  Only the run
// that makes a lock file waits, a little, for the file's own lock.
TEST(Concurrency, ReadersCannotHoldRuns) {
  TAVIK_NATIVE_ONLY();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
  writeFile(dir / "ACK.TXT", "Header\r\n");
  for (const char* f : {"UPLOAD.LOG", "ACK.TXT"}) ::chmod((dir / f).c_str(), 0644);
  ReaderHoldingLocks reader({{dir / "UPLOAD.LOG", LOCK_EX}, {dir / "ACK.TXT", LOCK_SH}});
  ASSERT_EQ(reader.held(), "yy");
  std::string expected = "Header\r\n";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    RunOptions record;
    record.arguments = {"--record", "Ann" + std::to_string(i), "Lee"};
    const RunResult recorded = runTavik(dir.path(), record);
    expectSuccess(recorded);
    expected += ackLine("Ann" + std::to_string(i), "Lee");
    const RunResult plain = runTavik(dir.path());
    expectSuccess(plain);
    expected += ackLine("Ann" + std::to_string(i), "Lee");
    // The first round makes the lock files.
    if (i > 0) {
      EXPECT_LT(recorded.elapsed.count(), 0.5);
      EXPECT_LT(plain.elapsed.count(), 0.5);
    }
  }
  EXPECT_EQ(readFile(dir / "ACK.TXT"), expected);
  for (const char* f : {".UPLOAD.LOG.lock", ".ACK.TXT.lock"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dir / f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    EXPECT_EQ(st.st_uid, 0u) << f;
  }
  ReaderHoldingLocks lockFiles({{dir / ".ACK.TXT.lock", LOCK_EX}});
  EXPECT_EQ(lockFiles.held(), "n") << "a reader opened the lock file";
}

// A lock file is never reached through a link: a link in its place is left
// alone, and the run locks the file itself.
TEST(Concurrency, LinkInPlaceOfTheLockFileIsNotFollowed) {
  TAVIK_NATIVE_ONLY();
  TempDir dir, elsewhere;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
  writeFile(dir / "ACK.TXT", "Header\r\n");
  fs::create_symlink(elsewhere / "made", dir / ".ACK.TXT.lock");
  expectSuccess(runTavik(dir.path()));
  EXPECT_FALSE(fs::exists(elsewhere / "made"));
  EXPECT_TRUE(fs::is_symlink(dir / ".ACK.TXT.lock"));
  EXPECT_EQ(readFile(dir / "ACK.TXT"), "Header\r\n" + ackLine("Joe", "Smith"));
}

}  // namespace
}  // namespace tavik::systest
