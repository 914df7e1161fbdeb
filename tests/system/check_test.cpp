// --check's verdict is the run's, judged as the user it runs as, on real
// files: mode bits, an immutable file, a read-only mount, a directory that
// may not be written; and it changes nothing.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "harness.h"

namespace tavik::systest {
namespace {

const std::string kLog = "JO,DOE\r\n";
const std::string kOld = "old\r\n";

// Sets or clears the immutable flag; gives the errno of a refusal, 0 when done.
int setImmutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  int flags = 0;
  int error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

// A file system that cannot hold the flag at all may skip; any other refusal
// (and a skip under CI on a file system that could) is a failure.
bool fileSystemCannot(int error) {
  return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL;
}

// A tmpfs of its own at `at`, read-only once made; nothing when mounting is
// not allowed here.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const fs::path& at) : at_(at) {
    fs::create_directory(at_);
    mounted_ = ::mount("tavik", at_.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    error_ = mounted_ ? 0 : errno;
  }
  bool makeReadOnly() {
    return ::mount("tavik", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

// The name a run resolves a host path to: drive C, upper case, '\\'.
std::string resolvedOf(const fs::path& path) {
  std::string name = "C:";
  for (char c : path.string()) name += c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? char(c - 32) : c);
  return name;
}

struct Row {
  std::string what;
  bool unprivileged;
  std::string target;
  // Makes the case in the directory; "" when made, else why it cannot be.
  std::function<std::string(const fs::path&)> setup;
  std::string message, step;  // the run's report; empty: the run succeeds
  std::string warning;        // a warning the check gives, if any
  std::function<void(const fs::path&)> undo = [](const fs::path&) {};
};

std::function<std::string(const fs::path&)> mode(std::string name, mode_t bits) {
  return [name, bits](const fs::path& d) {
    ::chmod((d / name).c_str(), bits);
    return std::string();
  };
}

// The check first, then the run, as the same user on the same files: the
// check changes nothing, and ends with the run's very report and line on
// standard error when the run fails, with "ok" and 0 when it succeeds and
// nothing was worth a warning, else "not ok" and 1.
void expectCheckMatchesRun(const fs::path& dir, const RunOptions& as, const Row& row) {
  RunOptions checking = as;
  checking.arguments = {"--check"};
  const auto before = snapshot(dir);
  const RunResult check = runTavik(dir, checking);
  EXPECT_EQ(snapshot(dir), before) << "the check changed the files";
  const RunResult run = runTavik(dir, as);
  if (!row.message.empty()) {
    expectFailureAt(run, row.message, row.step);
    EXPECT_EQ(check.exitCode, 1) << check;
    EXPECT_TRUE(check.out.ends_with(run.out)) << check;
    EXPECT_EQ(check.err, run.err) << check;
  } else if (row.warning.empty()) {
    expectSuccess(run);
    EXPECT_EQ(check.exitCode, 0) << check;
    EXPECT_TRUE(check.out.ends_with("\nok\n")) << check;
    EXPECT_EQ(check.err, "") << check;
  } else {
    expectSuccess(run);
    EXPECT_EQ(check.exitCode, 1) << check;
    EXPECT_TRUE(check.out.ends_with(" above\n")) << check;
  }
  if (!row.warning.empty()) {
    // Named by its resolved name and by the path it reaches here.
    EXPECT_NE(check.out.find("\nwarning: the log " + resolvedOf(dir / "UPLOAD.LOG") + " (" +
                             (dir / "UPLOAD.LOG").string() + "): " + row.warning + "\n"),
              std::string::npos)
        << check;
  }
}

TEST(CheckVerdicts, WriteAccessAsTheUserItRunsAs) {
  TAVIK_NATIVE_ONLY();
  TAVIK_REQUIRE_TOOL("/usr/bin/setpriv", "util-linux");
  TempDir bin;
  const std::string program = privateCopyOfTavik(bin.path());
  const std::vector<Row> rows = {
      {"all writable", true, "ACK.TXT",
       [](const fs::path& d) {
         ::chmod((d / "ACK.TXT").c_str(), 0666);
         ::chmod((d / "UPLOAD.LOG").c_str(), 0666);
         return std::string();
       },
       "", "", ""},
      {"a target of mode 444", true, "ACK.TXT", mode("ACK.TXT", 0444), "Path/File access error",
       "open target", ""},
      {"a missing target in a directory that may not be written", true, "NEW.TXT", mode(".", 0755),
       "Path/File access error", "open target", ""},
      {"a target in a directory that may not be entered", true, "sub/ACK.TXT",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         writeFile(d / "sub/ACK.TXT", kOld);
         ::chmod((d / "sub/ACK.TXT").c_str(), 0666);
         ::chmod((d / "sub").c_str(), 0700);
         return std::string();
       },
       "Path/File access error", "open target", ""},
      {"a log that --record may not write", true, "ACK.TXT", mode("ACK.TXT", 0666), "", "",
       "--record may not write it: Path/File access error (permission denied)"},
      {"an unreadable log", true, "ACK.TXT", mode("UPLOAD.LOG", 0600), "Path/File access error",
       "open log", ""},
      {"an immutable target, even for root", false, "ACK.TXT",
       [](const fs::path& d) {
         const int error = setImmutable(d / "ACK.TXT", true);
         if (error == 0) return std::string();
         if (fileSystemCannot(error))
           return "the file system takes no immutable flag: " + std::string(std::strerror(error));
         ADD_FAILURE() << "cannot set the immutable flag: " << std::strerror(error);
         return std::string("refused");
       },
       "Path/File access error", "open target", "",
       [](const fs::path& d) { setImmutable(d / "ACK.TXT", false); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", row.target);
    writeFile(dir / "UPLOAD.LOG", kLog);
    writeFile(dir / "ACK.TXT", kOld);
    const std::string cannot = row.setup(dir.path());
    if (!cannot.empty()) {
      // Only a file system that truly cannot hold the case skips it, under
      // CI as elsewhere; any other refusal failed the setup already.
      std::printf("skipped: %s: %s\n", row.what.c_str(), cannot.c_str());
      continue;
    }
    RunOptions as;
    as.unprivileged = row.unprivileged;
    if (row.unprivileged) as.program = program;
    expectCheckMatchesRun(dir.path(), as, row);
    row.undo(dir.path());
  }
}

// A read-only mount refuses root too: the run's 70, and the check's.
TEST(CheckVerdicts, ReadOnlyMount) {
  TAVIK_NATIVE_ONLY();
  TempDir root;
  ReadOnlyMount fs(root / "fs");
  if (!fs.mounted()) {
    // Mounting needs privileges a sandbox may not grant; say so.
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(fs.error());
  }
  const fs::path dir = root / "fs";
  writeConfig(dir, "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", kLog);
  writeFile(dir / "ACK.TXT", kOld);
  ASSERT_TRUE(fs.makeReadOnly());
  Row row{"read-only mount",
          false,
          "ACK.TXT",
          {},
          "Permission denied",
          "open target",
          "--record may not write it: Permission denied (a read-only file system)"};
  expectCheckMatchesRun(dir, {}, row);
  EXPECT_EQ(readFile(dir / "ACK.TXT"), kOld);
}

}  // namespace
}  // namespace tavik::systest
