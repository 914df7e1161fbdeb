// The command line of the real binary: unknown options, -C, the write error
// on --help, --record alone and many at once, and the lock on the log.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "harness.h"

namespace tavik::systest {
namespace {

const std::string exampleLog = "\"Ada\",\"Lindqvist\"\r\nJO,DOE\r\n\x1A";

void writeExample(const TempDir& dir) {
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", exampleLog);
  writeFile(dir / "ACK.TXT", "old\r\n");
}

RunResult runWith(const fs::path& cwd, std::vector<std::string> arguments) {
  RunOptions how;
  how.arguments = std::move(arguments);
  return runTavik(cwd, how);
}

// A word that starts with '-' and is no option: the short usage on standard
// error, status 2, and no file opened, so not even a missing Tavik.cfg is
// reported.  Words without '-' still give the plain run.
TEST(Options, UnknownOptionOpensNothing) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-V"}, {"--verison"}, {"x", "-"}, {"--record", "A", "--bad"}}) {
    TempDir dir;
    writeExample(dir);
    const auto before = snapshot(dir.path());
    const RunResult run = runWith(dir.path(), words);
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("tavik: unknown option '")) << run.err;
    EXPECT_NE(run.err.find("Usage: tavik"), std::string::npos);
    EXPECT_EQ(snapshot(dir.path()), before) << words[0];

    TempDir empty;
    EXPECT_EQ(runWith(empty.path(), words).out, "") << "Tavik.cfg was not even looked for";
  }
  TempDir dir;
  writeExample(dir);
  expectSuccess(runWith(dir.path(), {"x", "y z"}));
  EXPECT_EQ(readFile(dir / "ACK.TXT"), "old\r\n" + ackLine("JO", "DOE"));
}

TEST(Options, DirectoryOptionAsInMake) {
  TempDir top;
  fs::create_directories(top / "srv" / "bbs");
  TempDir other;
  writeConfig(top / "srv" / "bbs", "UPLOAD.LOG", "ACK.TXT");
  writeFile(top / "srv" / "bbs" / "UPLOAD.LOG", "JO,DOE\r\n");
  expectSuccess(runWith(other.path(), {"-C", (top / "srv").string(), "-C", "bbs"}));
  expectSuccess(runWith(other.path(), {"--directory=" + (top / "srv" / "bbs").string()}));
  EXPECT_EQ(readFile(top / "srv" / "bbs" / "ACK.TXT"), ackLine("JO", "DOE") + ackLine("JO", "DOE"));
  EXPECT_TRUE(listDir(other.path()).empty());

  const RunResult missing = runWith(other.path(), {"-C", (top / "none").string()});
  EXPECT_EQ(missing.exitCode, 2) << missing;
  EXPECT_NE(missing.err.find("no such directory"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");

  // A file is no directory, and says so.
  writeFile(top / "plain", "");
  const RunResult file = runWith(other.path(), {"-C", (top / "plain").string()});
  EXPECT_EQ(file.exitCode, 2) << file;
  EXPECT_EQ(file.err, "tavik: -C " + (top / "plain").string() + ": not a directory\n") << file;
  EXPECT_EQ(file.out, "");
}

TEST(Options, HelpAndVersionThatCannotBeWrittenFail) {
  TAVIK_NATIVE_ONLY();
  for (const char* option : {"--help", "--version"}) {
    TempDir dir;
    RunOptions how;
    how.arguments = {option};
    how.stdoutReaderGone = true;
    EXPECT_EQ(runTavik(dir.path(), how).exitCode, 1) << option;
    // Closed when the program starts (>&-): the text goes nowhere, so 1 too.
    how.stdoutReaderGone = false;
    how.stdoutClosed = true;
    EXPECT_EQ(runTavik(dir.path(), how).exitCode, 1) << option << ", standard output closed";
    const RunResult shown = runWith(dir.path(), {option});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.out, "");
  }
}

TEST(Options, RecordOneWordNameGivesAnEmptyLastName) {
  TempDir dir;
  writeExample(dir);
  expectSuccess(runWith(dir.path(), {"--record", "Madonna"}));
  EXPECT_EQ(readFile(dir / "UPLOAD.LOG"),
            "\"Ada\",\"Lindqvist\"\r\nJO,DOE\r\n\"Madonna\",\"\"\r\n");
  EXPECT_EQ(readFile(dir / "ACK.TXT"), "old\r\n" + ackLine("Madonna", ""));
  // The next plain run still works and thanks the same uploader.
  expectSuccess(runTavik(dir.path()));
  EXPECT_EQ(readFile(dir / "ACK.TXT"), "old\r\n" + ackLine("Madonna", "") + ackLine("Madonna", ""));
}

TEST(Options, RecordRefusesNamesThatWouldNotReadBack) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--record", "Jo\nDoe"},
                                                {"--record", "Jo", "\"Doe\""},
                                                {"--record", "Jo", "Do\re"},
                                                {"--record", "Jo\x1A"},
                                                {"--record", std::string(32767, 'x')},
                                                {"--record", "Jo\", Doe"}}) {
    // A Windows command line holds less than 32,767 characters.
    if (words[1].size() > 1000 && underLauncher()) continue;
    TempDir dir;
    writeExample(dir);
    const auto before = snapshot(dir.path());
    const RunResult run = runWith(dir.path(), words);
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_TRUE(run.err.starts_with("tavik: --record: cannot record the name")) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// Many uploads end at once, each hook recording its own uploader: each run
// thanks its own, and the log holds every pair once.
TEST(Options, ConcurrentRecordsEachThankTheirOwnUploader) {
  TAVIK_NATIVE_ONLY();
  constexpr int runs = 100;
  TempDir dir;
  writeExample(dir);
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < runs; ++i) {
    RunOptions how;
    how.arguments = {"--record", "First" + std::to_string(i), "Last" + std::to_string(i)};
    std::vector<std::string> words = tavikCommand(how);
    const std::string out = (dir / ("out" + std::to_string(i))).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::close(gate[1]);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (int i = 0; i < runs; ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << i << ": " << readFile(dir / ("out" + std::to_string(i)));
  }
  const std::string ack = readFile(dir / "ACK.TXT");
  const std::string log = readFile(dir / "UPLOAD.LOG");
  std::set<std::string> lines;
  for (std::size_t at = 5; at < ack.size();) {
    const std::size_t end = ack.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.insert(ack.substr(at, end + 2 - at));
    at = end + 2;
  }
  EXPECT_EQ(lines.size(), std::size_t(runs));
  for (int i = 0; i < runs; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(lines.count(ackLine("First" + n, "Last" + n)), 1u) << n;
    EXPECT_NE(log.find("\"First" + n + "\",\"Last" + n + "\"\r\n"), std::string::npos) << n;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), runs + 2);
  EXPECT_EQ(log.find('\x1A'), std::string::npos) << "the mark went with the first pair";
}

// A plain run reads what came since its scan under a shared lock, on the
// log's lock file: it waits while a recording run holds the log exclusive,
// and not for another reader.
TEST(Options, PlainRunWaitsForTheLogsExclusiveHolder) {
  TAVIK_NATIVE_ONLY();
  TempDir dir;
  writeExample(dir);
  const int reader = ::open((dir / ".UPLOAD.LOG.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  const RunResult beside = runTavik(dir.path());
  expectSuccess(beside);
  EXPECT_LT(beside.elapsed.count(), 1.0);

  ASSERT_EQ(::flock(reader, LOCK_UN), 0);
  ASSERT_EQ(::flock(reader, LOCK_EX), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(500ms);
    ::flock(reader, LOCK_UN);
  });
  const RunResult waited = runTavik(dir.path());
  release.join();
  ::close(reader);
  expectSuccess(waited);
  EXPECT_GE(waited.elapsed.count(), 0.45);
  EXPECT_EQ(readFile(dir / "ACK.TXT"), "old\r\n" + ackLine("JO", "DOE") + ackLine("JO", "DOE"));
}

// --check on the real files: the mark of the example log, the line where a
// one-word name made the count odd, the run's own report at the end, and not
// one open for writing (strace sees every open).
TEST(Options, CheckTellsAndWritesNothing) {
  TempDir dir;
  writeExample(dir);
  const auto before = snapshot(dir.path());
  const RunResult ok = runWith(dir.path(), {"--check"});
  EXPECT_EQ(ok.exitCode, 0) << ok;
  EXPECT_NE(ok.out.find("end-of-file mark 0x1A at byte 27: reading stops there; 0 bytes after"),
            std::string::npos)
      << ok.out;
  EXPECT_TRUE(ok.out.ends_with("\nok\n")) << ok.out;
  EXPECT_EQ(ok.err, "");

  writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\nMadonna\r\nAnn,Lee\r\n");
  const auto broken = snapshot(dir.path());
  const RunResult odd = runWith(dir.path(), {"--check"});
  EXPECT_EQ(odd.exitCode, 1);
  EXPECT_NE(odd.out.find("the item count goes odd at line 2: \"Madonna\"\n"), std::string::npos)
      << odd.out;
  const RunResult run = runTavik(dir.path());
  EXPECT_TRUE(odd.out.ends_with(run.out)) << odd.out;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(snapshot(dir.path()), broken);

  if (underLauncher()) return;
  TAVIK_REQUIRE_TOOL("/usr/bin/strace", "strace");
  writeExample(dir);
  RunOptions traced;
  traced.prefix = {
      "/usr/bin/strace",       "-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o",
      (dir / "trace").string()};
  traced.arguments = {"--check"};
  EXPECT_EQ(runTavik(dir.path(), traced).exitCode, 0);
  const std::string trace = readFile(dir / "trace");
  EXPECT_NE(trace.find("UPLOAD.LOG"), std::string::npos) << trace;
  for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "creat("}) {
    EXPECT_EQ(trace.find(flag), std::string::npos) << flag << " in\n" << trace;
  }
  fs::remove(dir / "trace");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The log is scanned through an open for reading first; then the open that
// writes the pair commits it and reads it back itself: the log is not opened
// again, and the target is opened only after the commit.  The close has
// nothing left to commit.
TEST(Options, RecordedPairIsCommittedAndReadBackThroughItsOwnOpen) {
  TAVIK_NATIVE_ONLY();
  TAVIK_REQUIRE_TOOL("/usr/bin/strace", "strace");
  TempDir dir, traces;
  writeExample(dir);
  RunOptions traced;
  traced.prefix = {"/usr/bin/strace",        "-qq", "-e",
                   "trace=openat,fdatasync", "-o",  (traces / "t").string()};
  traced.arguments = {"--record", "Ann", "Lee"};
  expectSuccess(runTavik(dir.path(), traced));
  const std::string trace = readFile(traces / "t");
  const std::size_t scanOpen = trace.find("\"UPLOAD.LOG\", O_RDONLY");
  const std::size_t logOpen = trace.find("\"UPLOAD.LOG\", O_RDWR");
  ASSERT_NE(scanOpen, std::string::npos) << trace;
  ASSERT_NE(logOpen, std::string::npos) << trace;
  EXPECT_LT(scanOpen, logOpen) << trace;
  const std::size_t eq = trace.find("= ", logOpen);
  const std::string fd = trace.substr(eq + 2, trace.find('\n', eq) - eq - 2);
  const std::size_t synced = trace.find("fdatasync(" + fd + ")", logOpen);
  const std::size_t targetOpen = trace.find("\"ACK.TXT\"");
  ASSERT_NE(synced, std::string::npos) << trace;
  ASSERT_NE(targetOpen, std::string::npos) << trace;
  EXPECT_EQ(trace.find("\"UPLOAD.LOG\"", logOpen + 1), std::string::npos) << trace;
  EXPECT_LT(synced, targetOpen) << trace;
  // The next fdatasync is the target's own.
  EXPECT_GT(trace.find("fdatasync(", synced + 1), targetOpen) << trace;
  EXPECT_EQ(readFile(dir / "UPLOAD.LOG"), "\"Ada\",\"Lindqvist\"\r\nJO,DOE\r\n\"Ann\",\"Lee\"\r\n");
}

}  // namespace
}  // namespace tavik::systest
