// Real faults on real files: refused permissions, a busy executable, a full
// device, a file size limit, a closed standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "common/text_model.h"
#include "harness.h"

namespace tavik::systest {
namespace {

const std::string kLog = "Joe,Smith\r\n";
const std::string kOld = "Earlier line\r\n";

// CI runs as root, which no permission refuses; these runs drop to nobody.
TEST(Faults, PermissionRefusals) {
  TAVIK_NATIVE_ONLY();
  TAVIK_REQUIRE_TOOL("/usr/bin/setpriv", "util-linux");
  TempDir bin;
  RunOptions how;
  how.unprivileged = true;
  how.program = privateCopyOfTavik(bin.path());

  struct Row {
    std::string what;
    std::string target;
    std::function<void(const fs::path&)> setup;
    std::string message, step;  // empty: success
  };
  auto mode = [](std::string name, mode_t bits) {
    return [name, bits](const fs::path& d) { ::chmod((d / name).c_str(), bits); };
  };
  const std::vector<Row> rows = {
      {"writable target works", "ACK.TXT", mode("ACK.TXT", 0666), "", ""},
      {"read-only target", "ACK.TXT", mode("ACK.TXT", 0444), "Path/File access error",
       "open target"},
      {"write-only target", "ACK.TXT", mode("ACK.TXT", 0222), "Path/File access error",
       "open target"},
      {"missing target in a directory nobody may write", "NEW.TXT", [](const fs::path&) {},
       "Path/File access error", "open target"},
      {"target in a directory nobody may enter", "sub/ACK.TXT",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         writeFile(d / "sub/ACK.TXT", kOld);
         ::chmod((d / "sub/ACK.TXT").c_str(), 0666);
         ::chmod((d / "sub").c_str(), 0700);
       },
       "Path/File access error", "open target"},
      // A directory of the path that may not be searched is an access error,
      // not a missing path, whether the file is there or is to be made.
      {"target below a directory nobody may enter", "sub/deeper/ACK.TXT",
       [](const fs::path& d) {
         fs::create_directories(d / "sub/deeper");
         writeFile(d / "sub/deeper/ACK.TXT", kOld);
         ::chmod((d / "sub").c_str(), 0700);
       },
       "Path/File access error", "open target"},
      {"missing target below a directory nobody may enter", "sub/deeper/NEW.TXT",
       [](const fs::path& d) {
         fs::create_directories(d / "sub/deeper");
         ::chmod((d / "sub").c_str(), 0700);
       },
       "Path/File access error", "open target"},
      {"unreadable log", "ACK.TXT", mode("UPLOAD.LOG", 0), "Path/File access error", "open log"},
      {"unreadable Tavik.cfg", "ACK.TXT", mode("Tavik.cfg", 0), "Path/File access error",
       "open config"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", row.target);
    writeFile(dir / "UPLOAD.LOG", kLog);
    writeFile(dir / "ACK.TXT", kOld);
    row.setup(dir.path());
    auto before = snapshot(dir.path());
    RunResult run = runTavik(dir.path(), how);
    if (row.message.empty()) {
      expectSuccess(run);
      EXPECT_EQ(readFile(dir / "ACK.TXT"), kOld + ackLine("Joe", "Smith"));
    } else {
      expectFailureAt(run, row.message, row.step);
      EXPECT_EQ(snapshot(dir.path()), before);
    }
  }

  // In a directory nobody may list, a name is only tried as written: a file
  // spelled otherwise is not found there and a new one is created.
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "sub/ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", kLog);
  fs::create_directory(dir / "sub");
  writeFile(dir / "sub/ack.txt", kOld);
  ::chmod((dir / "sub/ack.txt").c_str(), 0666);
  ::chmod((dir / "sub").c_str(), 0733);
  expectSuccess(runTavik(dir.path(), how));
  ::chmod((dir / "sub").c_str(), 0755);
  EXPECT_EQ(readFile(dir / "sub/ack.txt"), kOld);
  EXPECT_EQ(readFileIfAny(dir / "sub/ACK.TXT"), ackLine("Joe", "Smith"));
}

// Writing to the file of a running program is refused as busy.
TEST(Faults, RunningExecutableAsTarget) {
  TAVIK_NATIVE_ONLY();
  TempDir dir;
  fs::copy_file("/bin/sleep", dir / "SLEEPER");
  std::string program = readFile(dir / "SLEEPER");
  std::string path = (dir / "SLEEPER").string();
  pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::execl(path.c_str(), "SLEEPER", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the exec has happened and the file is busy.
  bool busy = false;
  for (int i = 0; i < 200 && !busy; ++i) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd >= 0) {
      ::close(fd);
      std::this_thread::sleep_for(10ms);
    } else {
      busy = errno == ETXTBSY;
    }
  }
  if (busy) {
    writeConfig(dir.path(), "UPLOAD.LOG", "SLEEPER");
    writeFile(dir / "UPLOAD.LOG", kLog);
    expectFailureAt(runTavik(dir.path()), "Permission denied", "open target");
    EXPECT_TRUE(readFile(dir / "SLEEPER") == program);
  }
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  if (!busy) GTEST_SKIP() << "this kernel lets a running program's file be opened for writing";
}

// A file size limit makes a real short write.  The bytes the system accepted
// are taken back: the target ends where the line started (at its mark, for
// a target written from one).
TEST(Faults, DiskFullAtTheEnd) {
  TAVIK_NATIVE_ONLY();
  struct Row {
    std::string what;
    std::optional<std::string> old;
    rlim_t limit;
    size_t start;  // where the line starts in the old content
  };
  auto bytes = [](size_t n, std::optional<size_t> mark = {}) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    if (mark) s[*mark] = '\x1a';
    return s;
  };
  const std::vector<Row> rows = {
      {"new target", std::nullopt, 10, 0},
      {"after the old end", bytes(100), 150, 100},
      {"from a mark", bytes(200, 90), 150, 90},
      {"nothing accepted from a mark", bytes(200, 150), 150, 150},
      {"nothing accepted at the end", bytes(150), 150, 150},
  };
  const std::string line = ackLine("Joe", "Smith");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", kLog);
    if (row.old) writeFile(dir / "ACK.TXT", *row.old);
    RunOptions how;
    how.fileSizeLimit = row.limit;
    RunResult run = runTavik(dir.path(), how);
    expectFailureAt(run, "Disk full", "normal end");
    EXPECT_EQ(show(readFile(dir / "ACK.TXT")), show(row.old.value_or("").substr(0, row.start)));
  }

  // A limit that is not reached changes nothing.
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", kLog);
  writeFile(dir / "ACK.TXT", bytes(200, 100));
  RunOptions how;
  how.fileSizeLimit = 183;
  expectSuccess(runTavik(dir.path(), how));
  EXPECT_EQ(readFile(dir / "ACK.TXT"), bytes(200).substr(0, 100) + line);
}

// A long line goes out in one write at the end of the run; a write that the
// file size limit cuts short is taken back whole.
TEST(Faults, DiskFullWithALongLine) {
  TAVIK_NATIVE_ONLY();
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  std::string first(600, 'f');
  writeFile(dir / "UPLOAD.LOG", first + ",L\r\n");
  RunOptions how;
  how.fileSizeLimit = 700;
  Report report = expectFailure(runTavik(dir.path(), how), "Disk full");
  EXPECT_EQ(report.location, stepLocation("normal end"));
  EXPECT_EQ(readFile(dir / "ACK.TXT"), "");
}

// A small file system of its own, mounted for one test; the test is skipped
// where mounting is not allowed.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directory(at_);
    mounted_ = ::mount("tavik", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  bool makeReadOnly() {
    return ::mount("tavik", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(Faults, SmallFileSystems) {
  TAVIK_NATIVE_ONLY();
  {
    // Room for the directory and two files: the target cannot be created.
    TempDir root;
    SmallFileSystem small(root / "fs", "size=64k,nr_inodes=3");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    fs::path dir = root / "fs";
    writeConfig(dir, "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", kLog);
    expectFailureAt(runTavik(dir), "Too many files", "open target");
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"Tavik.cfg", "UPLOAD.LOG"}));
  }
  {
    // No block left: the target's last page has room for 40 bytes of the
    // line, and the system takes just those; they are taken back.
    TempDir root;
    SmallFileSystem small(root / "fs", "size=64k");
    ASSERT_TRUE(small.mounted());
    fs::path dir = root / "fs";
    writeConfig(dir, "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", kLog);
    const std::string old(4096 - 40, 'o');
    writeFile(dir / "ACK.TXT", old);
    int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    expectFailureAt(runTavik(dir), "Disk full", "normal end");
    EXPECT_EQ(readFile(dir / "ACK.TXT"), old);
    // The next run, once there is room again, appends straight after it.
    fs::remove(dir / "filler");
    expectSuccess(runTavik(dir));
    EXPECT_EQ(readFile(dir / "ACK.TXT"), old + ackLine("Joe", "Smith"));
  }
  {
    // A read-only medium is a write-protected one.
    TempDir root;
    SmallFileSystem small(root / "fs", "size=64k");
    ASSERT_TRUE(small.mounted());
    fs::path dir = root / "fs";
    writeConfig(dir, "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", kLog);
    writeFile(dir / "ACK.TXT", kOld);
    ASSERT_TRUE(small.makeReadOnly());
    expectFailureAt(runTavik(dir), "Permission denied", "open target");
    EXPECT_EQ(readFile(dir / "ACK.TXT"), kOld);
  }
}

// Running out of descriptors is no missing path but any other failure of
// the open: 53 for the configuration, 75 for the target.  Each open of a name
// takes two descriptors at most, and creating a target three.
TEST(Faults, OutOfDescriptors) {
  TAVIK_NATIVE_ONLY();
#ifdef TAVIK_SANITIZED_PROGRAM
  GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own for its checks";
#endif
  struct Row {
    std::string what;
    rlim_t limit;
    bool targetExists;
    std::string message, step;  // empty: success
  };
  const std::vector<Row> rows = {
      {"none left for the configuration", 4, true, "File not found", "open config"},
      {"none left to create the target", 5, false, "Path/File access error", "open target"},
      {"enough for an existing target", 5, true, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", kLog);
    if (row.targetExists) writeFile(dir / "ACK.TXT", kOld);
    RunOptions how;
    how.openFileLimit = row.limit;
    RunResult run = runTavik(dir.path(), how);
    if (row.message.empty()) {
      expectSuccess(run);
      EXPECT_EQ(readFile(dir / "ACK.TXT"), kOld + ackLine("Joe", "Smith"));
    } else {
      expectFailureAt(run, row.message, row.step);
      EXPECT_EQ(readFileIfAny(dir / "ACK.TXT"),
                row.targetExists ? std::optional(kOld) : std::nullopt);
    }
  }
}

// With standard output closed (>&-), a report raised at the target goes
// nowhere, never into the target, whichever descriptor the target gets (the
// depth of the directory decides it).  The line is long; its one write,
// found in a trace of the same run, fails with an injected I/O error.
TEST(Faults, ClosedStandardOutputKeepsReportsOutOfTheTarget) {
  TAVIK_NATIVE_ONLY();
  TAVIK_REQUIRE_TOOL("/usr/bin/strace", "strace");
  for (const std::string sub : {"", "a", "a/b"}) {
    SCOPED_TRACE("in \"" + sub + "\"");
    TempDir root, traces;
    const fs::path dir = root / sub;
    auto setUp = [&] {
      fs::create_directories(dir);
      writeConfig(dir, "UPLOAD.LOG", "ACK.TXT");
      writeFile(dir / "UPLOAD.LOG", std::string(600, 'J') + ",Smith\r\n");
      writeFile(dir / "ACK.TXT", kOld);
    };
    setUp();
    RunOptions how;
    how.stdoutClosed = true;
    how.prefix = {"/usr/bin/strace", "-f", "-qq", "-y", "-o", traces / "t", "-e", "trace=write"};
    runTavik(dir, how);
    int nth = 0;
    std::istringstream trace(readFile(traces / "t"));
    for (std::string line; std::getline(trace, line) && nth >= 0;) {
      if (line.find("write(") == std::string::npos) continue;
      ++nth;
      if (line.find("/ACK.TXT>") != std::string::npos) nth = -nth;
    }
    ASSERT_LT(nth, 0) << "no write to the target in the trace";
    setUp();
    how.prefix = injecting("write", "error=EIO", -nth).prefix;
    RunResult run = runTavik(dir, how);
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_EQ(show(readFile(dir / "ACK.TXT")), show(kOld));
  }
}

// A read of the log that a signal interrupts is made again; one that fails
// is reported by the statement that needed its bytes.  The log is a short
// line and then lines of 64 bytes, so that every read after the first starts
// in the middle of a last name.
TEST(Faults, InterruptedAndFailedReadsOfTheLog) {
  TAVIK_NATIVE_ONLY();
  TAVIK_REQUIRE_TOOL("/usr/bin/strace", "strace");
  std::string log = "X,Y\r\n";
  for (int i = 0; i < 400; ++i)
    log += "\"" + std::string(30, 'F') + "\"," + std::string(29, 'L') + "\r\n";
  log += kLog;
  struct Row {
    std::string fault;
    int nth;                    // of the log's reads
    std::string message, step;  // empty: success
  };
  const std::vector<Row> rows = {
      {"error=EINTR", 1, "", ""},
      {"error=EINTR", 2, "", ""},
      {"error=EINTR", 40, "", ""},
      {"error=EIO", 2, "Device I/O error", "read last name"},
      {"error=EIO", 40, "Device I/O error", "read last name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault + " on read " + std::to_string(row.nth));
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", log);
    writeFile(dir / "ACK.TXT", kOld);
    RunResult run = runTavik(dir.path(), injecting("read", row.fault, row.nth, dir / "UPLOAD.LOG"));
    if (row.message.empty()) {
      expectSuccess(run);
      EXPECT_EQ(readFile(dir / "ACK.TXT"), kOld + ackLine("Joe", "Smith"));
    } else {
      expectFailureAt(run, row.message, row.step);
      EXPECT_EQ(readFile(dir / "ACK.TXT"), kOld);
    }
  }
}

// A device node with no driver behind it is a unit that does not exist.
TEST(Faults, DeviceWithoutDriver) {
  TAVIK_NATIVE_ONLY();
  TempDir dir;
  if (::mknod((dir / "NODEV").c_str(), S_IFCHR | 0644, makedev(240, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  writeConfig(dir.path(), "UPLOAD.LOG", "NODEV");
  writeFile(dir / "UPLOAD.LOG", kLog);
  expectFailureAt(runTavik(dir.path()), "Device unavailable", "open target");
  writeConfig(dir.path(), "NODEV", "ACK.TXT");
  expectFailureAt(runTavik(dir.path()), "Device unavailable", "open log");
  EXPECT_FALSE(fs::exists(dir / "ACK.TXT"));
}

// A report to a pipe nobody reads still ends with status 1, and a normal run
// with such an output still writes its line.
TEST(Faults, StandardOutputClosed) {
  TAVIK_NATIVE_ONLY();
  RunOptions how;
  how.stdoutReaderGone = true;
  TempDir dir;
  RunResult run = runTavik(dir.path(), how);
  EXPECT_EQ(run.signal, 0) << run;
  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_TRUE(isNamingLine(run.err)) << run;

  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", kLog);
  run = runTavik(dir.path(), how);
  EXPECT_EQ(run.exitCode, 0) << run;
  EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine("Joe", "Smith"));
}

// Hostile input ends in the exact report or the exact line.
TEST(Faults, HostileInput) {
  struct Row {
    std::string what;
    std::string config;
    std::string log;
    std::string message, step;  // empty: the line of the model's last pair
  };
  const std::string cfg = "UPLOAD.LOG\r\nACK.TXT\r\n";
  const std::vector<Row> rows = {
      {"log of NULs", cfg, std::string(1000, '\0'), "Input past end of file", "read last name"},
      {"log of spaces", cfg, std::string(1000, ' '), "Input past end of file", "read first name"},
      {"log of 1 MB without a separator", cfg, std::string(1 << 20, 'x'), "Illegal function call",
       "read first name"},
      {"quoted item of 1 MB", cfg, "\"" + std::string(1 << 20, ','), "Illegal function call",
       "read first name"},
      {"Tavik.cfg line of 1 MB", std::string(1 << 20, 'x'), "", "Illegal function call",
       "read log name"},
      {"NUL and a mark in Tavik.cfg", std::string("UPLOAD\0.LOG\r\nACK.TXT\x1a\0\r\n", 24), "A,B",
       "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeFile(dir / "Tavik.cfg", row.config);
    writeFile(dir / "UPLOAD.LOG", row.log);
    RunResult run = runTavik(dir.path());
    if (row.message.empty()) {
      expectSuccess(run);
      auto scan = model::scanLog(row.log);
      EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine(scan.first, scan.last));
    } else {
      expectFailureAt(run, row.message, row.step);
      EXPECT_FALSE(fs::exists(dir / "ACK.TXT"));
    }
  }
}

}  // namespace
}  // namespace tavik::systest
