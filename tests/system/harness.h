// Harness for the black-box tests: runs the built tavik binary in a fresh
// directory with real files and captures what it shows the outside world.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_files.h"

namespace tavik::systest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set once from the command line: --tavik=PATH and an optional --launcher=CMD
// (split on blanks) put in front of it, for example "wine".
struct Options {
  std::string tavik;
  std::vector<std::string> launcher;
  bool dos = false;
};
const Options& options();
bool underLauncher();

// Set by --dos: the program under test is the DOS build, run in DOSBox.
// Rows of the shared tables that cannot apply there name their reason in a
// table of their test, and skipOnDos skips them, saying why.
bool onDos();
using DosSkips = std::map<std::string, std::string>;
bool skipOnDos(const DosSkips& skips, const std::string& row);
// The reason of the rows that need two texts of 32 KB or so at once.
inline const std::string dosStringSpace =
    "a text that long and another beside it do not fit DOS's 64 KB data segment (14 there)";

// Cases that need the native binary (paths under /dev, RLIMIT_FSIZE, flock,
// a pty, setpriv, POSIX-only file kinds) are skipped when a launcher is set.
#define TAVIK_NATIVE_ONLY()                                               \
  do {                                                                    \
    if (::tavik::systest::underLauncher()) GTEST_SKIP() << "native only"; \
  } while (false)

// A case that needs a tool from a Debian package (PATH, PACKAGE): without it
// the case fails under CI=true, where tools/install-deps has installed every
// package, and is skipped elsewhere; both say which package is missing.
bool underCi();
#define TAVIK_REQUIRE_TOOL(path, package)                                                    \
  do {                                                                                       \
    if (::access(path, X_OK) != 0) {                                                         \
      if (::tavik::systest::underCi()) FAIL() << path << " is missing: install " << package; \
      GTEST_SKIP() << path << " is missing: install " << package;                            \
    }                                                                                        \
  } while (false)

// ---- files -----------------------------------------------------------------

using testfiles::listDir;
using testfiles::readFile;
using testfiles::readFileIfAny;
using testfiles::show;
using testfiles::TempDir;
using testfiles::writeFile;

// Every entry under a directory with what it holds ("<dir>", "<fifo>",
// "-> target" for a link, else the bytes), to show that a run changed nothing
// else.
std::map<std::string, std::string> snapshot(const fs::path& dir);
// Writes Tavik.cfg with the two names, each followed by CR LF.
void writeConfig(const fs::path& dir, std::string_view logName, std::string_view targetName);

// ---- the expected acknowledgement line ---------------------------------------

std::string ackLine(std::string_view first, std::string_view last);

// ---- running tavik -----------------------------------------------------------

struct RunOptions {
  std::optional<std::string> stdinFile;  // /dev/null when not set
  std::optional<rlim_t> fileSizeLimit;   // RLIMIT_FSIZE for the run
  std::optional<rlim_t> openFileLimit;   // RLIMIT_NOFILE for the run
  bool stdoutClosed = false;             // standard output closed, as by >&-
  bool unprivileged = false;             // run as uid/gid 65534 through setpriv
  std::vector<std::string> prefix;       // a command that execs its last word
  bool stdoutReaderGone = false;         // stdout a pipe whose reader has closed it
  std::optional<std::string> program;    // another copy of the binary
  std::vector<std::string> arguments;    // words after the program's name
  std::chrono::milliseconds timeout = 20s;
};

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when the process did not exit normally
  int signal = 0;
  bool timedOut = false;
  std::chrono::duration<double> elapsed{};
};
std::ostream& operator<<(std::ostream& os, const RunResult& run);

RunResult runTavik(const fs::path& cwd, const RunOptions& how = {});

// Options that run tavik under strace with `what` (for example
// "error=EIO" or "signal=SIGKILL") injected into the nth call named `call`;
// with `only`, the nth of those calls on that file.
RunOptions injecting(const std::string& call, const std::string& what, int nth,
                     const fs::path& only = {});

// The system calls of one run, in order, from a trace of every call:
// "openat", "read", ...
std::vector<std::string> callsOfRun(const fs::path& dir, const fs::path& trace,
                                    RunOptions how = {});

// The command line that starts tavik, launcher and setpriv included.
std::vector<std::string> tavikCommand(const RunOptions& how);

// Copy of the binary that an unprivileged user can execute.
std::string privateCopyOfTavik(const fs::path& dir);

// A run whose standard input and/or standard output is a fresh pty.  The
// parent keeps the slave open too, to watch its modes while tavik runs.
class PtySession {
 public:
  struct Setup {
    bool ptyStdin = true;
    bool ptyStdout = true;
    bool echo = true;  // ECHO of the terminal before tavik starts
    std::optional<rlim_t> fileSizeLimit;
    bool stdoutNull = false;  // stdout /dev/null instead of a pipe when not the pty
  };
  PtySession(const fs::path& cwd, Setup setup);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  void type(std::string_view keys);
  // Reads the screen until it ends with `tail`; false on timeout or exit.
  bool waitForScreenEnding(std::string_view tail, std::chrono::milliseconds timeout);
  // Waits until the terminal has line editing switched off.
  bool waitForRawMode(std::chrono::milliseconds timeout);
  bool running();
  // Waits for the end, typing `key` every second while it runs.
  void finish(std::chrono::milliseconds timeout, std::optional<char> key);

  const std::string& screen() const { return screen_; }  // pty or pipe output
  const std::string& err() const { return err_; }
  int exitCode() const { return exitCode_; }
  termios initialModes() const { return initial_; }
  termios currentModes() const;

 private:
  void pump(std::chrono::milliseconds wait);

  int master_ = -1;
  int slave_ = -1;
  int outPipe_ = -1;
  int errPipe_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  termios initial_{};
  std::string screen_;
  std::string err_;
};

// ---- error reports -----------------------------------------------------------

struct Report {
  std::string message;
  std::string codeBase;  // four uppercase hex digits
  std::string location;  // four uppercase hex digits
};

// Parses exactly one report: CR LF, message, " in module TAVIK    at address ",
// XXXX ":" XXXX, CR LF, and nothing else.
std::optional<Report> parseReport(std::string_view out);

// Whether standard error holds exactly the one line that follows a report
// and names the file ("tavik: ..." and LF); on DOS, which has no such line,
// whether it is empty.
bool isNamingLine(std::string_view err);
// Checks that line: the role, the name as written, the path it reaches
// (natively `hostPath`; under a launcher whatever that host shows), and the
// cause (the line ends with it, natively; contains it under a launcher).
void expectNamingLine(const RunResult& run, std::string_view role, std::string_view written,
                      const fs::path& hostPath, std::string_view cause);

// Checks a failed run: one report with `message` on stdout, the line that
// names the file on stderr, exit status 1.  Returns the report (empty fields
// when it did not parse).
Report expectFailure(const RunResult& run, std::string_view message);
// The same, and the report names the location of `step` (see stepLocation).
void expectFailureAt(const RunResult& run, std::string_view message, std::string_view step);
// A successful run: no output at all, exit status 0.
void expectSuccess(const RunResult& run);

// The location that a step shows, learned once per process from a run that
// fails there for certain.  Steps: "open config", "read log name",
// "read target name", "open log", "read first name", "read last name",
// "open target", "normal end".
std::string stepLocation(std::string_view step);
const std::vector<std::string>& calibratedSteps();

}  // namespace tavik::systest
