/*
 * Starts the program under test as a child process, on pipes or on a pseudo-terminal, and checks
 * its output, exit code and effect on files. The options are filled in by main() before the tests
 * run and are read everywhere else through options(). tavikCommand() builds the command line for
 * both ways of running, and both end in execChild(). A finished run goes to expectSuccess() or to
 * expectFailure(), which takes the report apart. expectFailureAt() also compares the reported
 * address with one that stepLocation() learns by provoking a failure at that step and then
 * remembers.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace tavik::systest {

namespace {

// The one writable way to the options, used by main(); options() hands out the same object as
// const.
Options& mutableOptions() {
  static Options opts;
  return opts;
}

// Splits at any run of white space and knows no quotes, so a launcher path cannot contain a blank.
// Empty text gives no words, which underLauncher() reads as no launcher.
std::vector<std::string> splitBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait forever"; past the deadline it
// becomes 0, a mere look at what is ready.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Appends what is readable on fd; returns false at end of stream.
bool drain(int fd, std::string& into) {
  char buf[4096];
  // Reads until nothing is left, so fd must be non-blocking; otherwise the read after the last
  // byte would wait for more.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // 0: end of stream; EIO: pty slave gone
  }
}

// Adds the flag to those already set. On a pipe it affects the reading end alone, so the child
// still writes to an ordinary blocking stdout.
void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The pointers lead into the strings, so the vector must stay alive and unchanged until exec. It
// is built before the fork because allocating memory is not allowed in the child.
std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs in the child between fork and exec; only async-signal-safe calls.
[[noreturn]] void execChild(char* const* argv, const char* cwd) {
  ::signal(SIGPIPE, SIG_DFL);
  // The signal mask survives exec, so signals blocked in the test runner would stay blocked in
  // tavik.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The directory changes before exec, so a relative program path would be looked up from cwd. A
  // failure here ends with 126 and one at exec with 127, each with a message on the captured
  // stderr.
  if (::chdir(cwd) != 0) {
    static const char msg[] = "harness: chdir failed\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(126);
  }
  ::execv(argv[0], argv);
  static const char msg[] = "harness: exec failed\n";
  (void)!::write(2, msg, sizeof msg - 1);
  ::_exit(127);
}

void waitExit(pid_t pid, RunResult& run) {
  int status = 0;
  // A signal may interrupt the wait, which then has to be repeated or the child would stay
  // unreaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child either exits or is killed by a signal, so one of the two fields is set and the other
  // keeps its initial value.
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

}  // namespace

const Options& options() {
  return mutableOptions();
}
bool underLauncher() {
  return !options().launcher.empty();
}
bool onDos() {
  return options().dos;
}
// Only the exact text "true" counts; an unset variable or "1" gives false.
bool underCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Returns true when the caller should leave the row out, and prints the reason so that the gap
// shows in the log. Rows without an entry run on DOS too.
bool skipOnDos(const DosSkips& skips, const std::string& row) {
  if (!onDos()) return false;
  const auto it = skips.find(row);
  if (it == skips.end()) return false;
  std::printf("skipped on DOS: %s: %s\n", row.c_str(), it->second.c_str());
  return true;
}

// ---- files -----------------------------------------------------------------

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  // An error ends the walk without a report: a directory that cannot be opened gives an empty map.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string name = it->path().lexically_relative(dir).string();
    if (testfiles::isLockFile(it->path().filename())) continue;
    // Looks at the entry itself without following a link, so dangling links and loops can be
    // recorded like any other entry.
    auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      entries[name] = "<dir>";
    } else if (fs::is_fifo(status)) {
      // A FIFO gets a marker because opening it to read its content would wait for a writer.
      entries[name] = "<fifo>";
    } else {
      entries[name] = readFileIfAny(it->path()).value_or("<unreadable>");
    }
  }
  return entries;
}

// The order matters: the first line names the log, the second the target. The names are written
// byte for byte, so rejected bytes reach tavik unchanged.
void writeConfig(const fs::path& dir, std::string_view logName, std::string_view targetName) {
  writeFile(dir / "Tavik.cfg", std::string(logName) + "\r\n" + std::string(targetName) + "\r\n");
}

std::string ackLine(std::string_view first, std::string_view last) {
  // The first name counts twice because the line contains it twice. For Joe Smith, 41 - 6 - 5
  // leaves 30 blanks, which puts the final period in column 81. The type is signed because long
  // names make the result negative; then no blanks are added and the line grows.
  long pad = 41 - 2 * static_cast<long>(first.size()) - static_cast<long>(last.size());
  std::string line = " Uploaded by ";
  line += first;
  line += ' ';
  line += last;
  line += "..Thanks for the upload, ";
  line += first;
  line.append(static_cast<size_t>(std::max(0L, pad)), ' ');
  line += ".\r\n";
  return line;
}

// ---- running tavik -----------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const RunResult& run) {
  os << "exit " << run.exitCode;
  if (run.signal) os << " signal " << run.signal;
  if (run.timedOut) os << " (timed out)";
  return os << ", stdout \"" << show(run.out) << "\", stderr \"" << show(run.err) << "\"";
}

// Each part runs the one after it: prefix, setpriv, launcher, program, arguments. A tracer given
// as prefix therefore keeps the runner's own rights while the program loses them.
std::vector<std::string> tavikCommand(const RunOptions& how) {
  std::vector<std::string> words = how.prefix;
  if (how.unprivileged) {
    words.insert(words.end(),
                 {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  words.insert(words.end(), options().launcher.begin(), options().launcher.end());
  words.push_back(how.program.value_or(options().tavik));
  words.insert(words.end(), how.arguments.begin(), how.arguments.end());
  return words;
}

std::string privateCopyOfTavik(const fs::path& dir) {
  fs::create_directories(dir);
  fs::path copy = dir / "tavik";
  // Overwriting lets the function be called again for the same directory. The modes set below let
  // other users enter the directory and run the copy.
  fs::copy_file(options().tavik, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  ::chmod(dir.c_str(), 0755);
  return copy;
}

std::vector<std::string> callsOfRun(const fs::path& dir, const fs::path& trace, RunOptions how) {
  // Replaces any prefix the caller has set. Since strace comes first and follows children, the
  // list also holds the calls of a launcher or of setpriv.
  how.prefix = {"/usr/bin/strace", "-f", "-qq", "-o", trace.string()};
  runTavik(dir, how);
  // Skips an optional process number and takes the word before the parenthesis: "123 openat("
  // gives openat. Lines about signals, exits or resumed calls do not match, so an interrupted call
  // is counted once, where it starts.
  static const std::regex call(R"(^(?:\d+\s+)?([a-z0-9_]+)\()");
  std::vector<std::string> calls;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, call)) calls.push_back(m[1]);
  }
  return calls;
}

RunOptions injecting(const std::string& call, const std::string& what, int nth,
                     const fs::path& only) {
  RunOptions how;
  // The trace is thrown away; without -o strace would write it to stderr, where the checks expect
  // only tavik's own text.
  how.prefix = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"};
  if (!only.empty()) how.prefix.insert(how.prefix.end(), {"-P", only.string()});
  // For the call write, the text error=ENOSPC and nth 2, the last word becomes
  // inject=write:error=ENOSPC:when=2, which makes the second write fail.
  how.prefix.insert(how.prefix.end(),
                    {"-e", "trace=" + call, "-e",
                     "inject=" + call + ":" + what + ":when=" + std::to_string(nth)});
  return how;
}

RunResult runTavik(const fs::path& cwd, const RunOptions& how) {
  RunResult run;
  if (options().tavik.empty()) {
    ADD_FAILURE() << "no --tavik=PATH given";
    return run;
  }
  std::vector<std::string> words = tavikCommand(how);
  // execv() does not search PATH, so a bare name must get its directory here. If none of the three
  // has it, the name stays as it is and exec fails with 127.
  if (words[0].find('/') == std::string::npos) {
    // A launcher given by bare name: look it up here, never tavik itself.
    for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
      if (::access((dir + words[0]).c_str(), X_OK) == 0) {
        words[0] = dir + words[0];
        break;
      }
    }
  }
  // Has to follow the last change to words, since argv points into those strings.
  auto argv = argvOf(words);
  std::string dir = cwd.string();
  std::string input = how.stdinFile.value_or("/dev/null");

  int outPipe[2], errPipe[2];
  // Closing on exec leaves the child with just the copies made by dup2(), so no stray write end
  // keeps a pipe open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  // Closed before the fork, so no process holds the reading end and a write to stdout meets a
  // broken pipe. The -1 keeps the descriptor out of the loop below.
  if (how.stdoutReaderGone) {
    ::close(outPipe[0]);
    outPipe[0] = -1;
  }
  int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) ADD_FAILURE() << "cannot open " << input;

  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(in, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // Soft and hard limit are equal, so an ordinary process cannot raise its own limit again.
    if (how.fileSizeLimit) {
      rlimit limit{*how.fileSizeLimit, *how.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (how.openFileLimit) {
      // The limit counts from the three standard streams alone, whatever
      // the test runner left open.
      ::close_range(3, ~0U, 0);
      rlimit limit{*how.openFileLimit, *how.openFileLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Comes last so that number 1 is free when the program starts, and a file it opens may be
    // given that number.
    if (how.stdoutClosed) ::close(1);
    execChild(argv.data(), dir.c_str());
  }
  ::close(in);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent has just closed its own copies of the write ends; with them open, the reads below
  // would never see the end of the streams.
  if (outPipe[0] >= 0) setNonBlocking(outPipe[0]);
  setNonBlocking(errPipe[0]);

  auto deadline = start + how.timeout;
  bool outOpen = outPipe[0] >= 0, errOpen = true;
  // Both streams are read together until both have ended. Reading one after the other could leave
  // the child stuck on a full pipe.
  while (outOpen || errOpen) {
    // poll() ignores an entry with descriptor -1, so a finished stream needs no separate case.
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, remainingMs(deadline));
    // Zero means the deadline has passed. The group is killed to take a launcher's children along,
    // and the process itself in case it has not yet formed its group.
    if (ready == 0) {
      run.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    // Interrupted by a signal; the next round works out the remaining time again.
    if (ready < 0) continue;
    // Any event counts, not just POLLIN: a hangup without data must reach drain() too, so that the
    // end is noticed.
    if (outOpen && fds[0].revents) outOpen = drain(outPipe[0], run.out);
    if (errOpen && fds[1].revents) errOpen = drain(errPipe[0], run.err);
  }
  if (outPipe[0] >= 0) ::close(outPipe[0]);
  ::close(errPipe[0]);
  waitExit(pid, run);
  run.elapsed = Clock::now() - start;
  return run;
}

// ---- pty ---------------------------------------------------------------------

PtySession::PtySession(const fs::path& cwd, Setup setup) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ADD_FAILURE() << "no pty: " << std::strerror(errno);
    return;
  }
  std::string slaveName = ::ptsname(master_);
  // The parent keeps this end open for the whole session, so the terminal's modes can still be
  // read after the program has exited.
  slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios modes{};
  ::tcgetattr(slave_, &modes);
  // Output bytes pass unchanged, so the screen shows exactly what was written.
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Line mode is switched on explicitly, because waitForRawMode() recognises the program's change
  // by seeing it switched off.
  modes.c_lflag |= ICANON;
  if (setup.echo) {
    modes.c_lflag |= ECHO;
  } else {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  }
  ::tcsetattr(slave_, TCSANOW, &modes);
  ::tcgetattr(slave_, &initial_);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  std::vector<std::string> words = tavikCommand({});
  auto argv = argvOf(words);
  std::string dir = cwd.string();

  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    int tty = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    ::ioctl(tty, TIOCSCTTY, 0);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(setup.ptyStdin ? tty : null, 0);
    int sink = setup.stdoutNull ? ::open("/dev/null", O_WRONLY) : outPipe[1];
    ::dup2(setup.ptyStdout ? tty : sink, 1);
    ::dup2(errPipe[1], 2);
    // These were opened without close-on-exec, so the extra copies are closed by hand. The test
    // spares a descriptor that already is one of the three standard streams.
    if (tty > 2) ::close(tty);
    if (null > 2) ::close(null);
    if (setup.fileSizeLimit) {
      rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    execChild(argv.data(), dir.c_str());
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // On the terminal, stdout arrives through master_ and the pipe is not needed. Otherwise pump()
  // adds the pipe's bytes to the same screen_.
  if (setup.ptyStdout) {
    ::close(outPipe[0]);
  } else {
    outPipe_ = outPipe[0];
    setNonBlocking(outPipe_);
  }
  errPipe_ = errPipe[0];
  setNonBlocking(errPipe_);
  setNonBlocking(master_);
}

PtySession::~PtySession() {
  // Once exited_ is set the child has been reaped and its number may belong to another process, so
  // it must not be signalled.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, outPipe_, errPipe_})
    if (fd >= 0) ::close(fd);
}

// One round of reading that waits at most the given time. The waiting functions call it over and
// over, which also keeps the program from blocking on full output.
void PtySession::pump(std::chrono::milliseconds wait) {
  pollfd fds[3] = {{master_, POLLIN, 0}, {outPipe_, POLLIN, 0}, {errPipe_, POLLIN, 0}};
  if (::poll(fds, 3, static_cast<int>(wait.count())) <= 0) return;
  if (fds[0].revents) drain(master_, screen_);
  // A pipe at its end reports a hangup at once in every poll(), so it is taken out of the set;
  // otherwise later calls would no longer wait.
  if (fds[1].revents && !drain(outPipe_, screen_)) {
    ::close(outPipe_);
    outPipe_ = -1;
  }
  if (fds[2].revents && !drain(errPipe_, err_)) {
    ::close(errPipe_);
    errPipe_ = -1;
  }
}

// Bytes written to the master arrive as keyboard input, and with echo on they also come back into
// screen_.
void PtySession::type(std::string_view keys) {
  (void)!::write(master_, keys.data(), keys.size());
}

// Reaps the child as soon as it has ended. The status can be fetched only once, so it is stored
// and later calls answer from exited_. Death by a signal is recorded as -1.
bool PtySession::running() {
  if (exited_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return !exited_;
}

bool PtySession::waitForScreenEnding(std::string_view tail, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pump(10ms);
    if (screen_.ends_with(tail)) return true;
    if (!running()) {
      // The program may have written its last text between the pump above and its exit, so the
      // screen is read once more before the answer.
      pump(0ms);
      return screen_.ends_with(tail);
    }
  }
  return false;
}

termios PtySession::currentModes() const {
  termios modes{};
  ::tcgetattr(slave_, &modes);
  return modes;
}

// Looks at the modes before it asks whether the program still runs. The short pump serves as the
// pause between two looks.
bool PtySession::waitForRawMode(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if ((currentModes().c_lflag & ICANON) == 0) return true;
    if (!running()) return false;
    pump(5ms);
  }
  return false;
}

// Waits for the program to end. A given key is typed at once and then once a second, so a press
// that comes too early is followed by another.
void PtySession::finish(std::chrono::milliseconds timeout, std::optional<char> key) {
  auto deadline = Clock::now() + timeout;
  auto nextKey = Clock::now();
  while (running() && Clock::now() < deadline) {
    if (key && Clock::now() >= nextKey) {
      type(std::string_view(&*key, 1));
      nextKey = Clock::now() + 1s;
    }
    pump(10ms);
  }
  // Past the timeout the test is marked as failed and the program killed, so the loop below is
  // sure to end.
  if (running()) {
    ADD_FAILURE() << "tavik still running; screen \"" << show(screen_) << "\"";
    ::kill(pid_, SIGKILL);
  }
  while (running()) std::this_thread::sleep_for(1ms);
  // Output may still sit in the terminal or the pipes after the exit; these rounds collect it.
  for (int i = 0; i < 5; ++i) pump(2ms);
}

// ---- reports -----------------------------------------------------------------

namespace {
constexpr std::string_view kModule = " in module TAVIK    at address ";

// Lower-case digits are refused, so the address has to be printed in capitals.
bool isUpperHex4(std::string_view s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}
}  // namespace

std::optional<Report> parseReport(std::string_view out) {
  if (!out.starts_with("\r\n") || !out.ends_with("\r\n")) return std::nullopt;
  // Strips both line ends. If the output is a single CR LF, the count wraps to a huge number,
  // substr() cuts it to what is there, and the empty body fails the next test.
  std::string_view body = out.substr(2, out.size() - 4);
  // The address takes 9 bytes, as in 0123:4567. This test keeps the subtractions below from going
  // under zero.
  if (body.size() < kModule.size() + 9) return std::nullopt;
  std::string_view address = body.substr(body.size() - 9);
  std::string_view head = body.substr(0, body.size() - 9);
  if (!head.ends_with(kModule)) return std::nullopt;
  std::string_view message = head.substr(0, head.size() - kModule.size());
  // A line break inside the message would mean that more than one report was printed.
  if (message.empty() || message.find_first_of("\r\n") != std::string_view::npos)
    return std::nullopt;
  if (address[4] != ':' || !isUpperHex4(address.substr(0, 4)) || !isUpperHex4(address.substr(5)))
    return std::nullopt;
  return Report{std::string(message), std::string(address.substr(0, 4)),
                std::string(address.substr(5))};
}

// On DOS stderr has to be empty. Elsewhere the first newline must be the last byte, which rules
// out a second line.
bool isNamingLine(std::string_view err) {
  if (onDos()) return err.empty();
  return err.starts_with("tavik: ") && err.ends_with("\n") && err.find('\n') == err.size() - 1;
}

// Compares the whole line in a native run. Under a launcher the host path is left out of the
// comparison, and only the beginning and the cause are checked.
void expectNamingLine(const RunResult& run, std::string_view role, std::string_view written,
                      const fs::path& hostPath, std::string_view cause) {
  if (onDos()) {
    EXPECT_EQ(run.err, "") << run;
    return;
  }
  const std::string head = "tavik: " + std::string(role) + " \"" + std::string(written) + "\"";
  if (!underLauncher()) {
    EXPECT_EQ(run.err, head + " (" + hostPath.string() + "): " + std::string(cause) + "\n") << run;
    return;
  }
  EXPECT_TRUE(isNamingLine(run.err)) << run;
  EXPECT_TRUE(run.err.starts_with(head)) << run;
  EXPECT_NE(run.err.find(cause), std::string::npos) << run;
}

// Hands the parsed report back so the caller can check more of it. If the output cannot be parsed,
// the test is marked as failed and the report returned is empty.
Report expectFailure(const RunResult& run, std::string_view message) {
  EXPECT_FALSE(run.timedOut) << run;
  EXPECT_EQ(run.exitCode, 1) << run;
  EXPECT_TRUE(isNamingLine(run.err)) << run;
  auto report = parseReport(run.out);
  if (!report) {
    ADD_FAILURE() << "not one well-formed report: " << run;
    return {};
  }
  EXPECT_EQ(report->message, message) << run;
  return *report;
}

void expectFailureAt(const RunResult& run, std::string_view message, std::string_view step) {
  Report report = expectFailure(run, message);
  // Empty means expectFailure() has already reported the malformed output, so a second failure
  // would add nothing.
  if (report.location.empty()) return;
  EXPECT_EQ(report.location, stepLocation(step))
      << "expected the location of " << step << "; " << run;
}

// Success is silent: a single byte on either stream is a failure.
void expectSuccess(const RunResult& run) {
  EXPECT_FALSE(run.timedOut) << run;
  EXPECT_EQ(run.exitCode, 0) << run;
  EXPECT_EQ(run.out, "") << run;
  EXPECT_EQ(run.err, "") << run;
}

// ---- step locations ------------------------------------------------------------

namespace {

// The recipe for a run that is known to fail at one step, with the message that proves it got
// there.
struct Calibration {
  std::string step;
  std::string message;
  std::string config;  // Tavik.cfg content; none at all when "-"
  std::string log;     // UPLOAD.LOG content
  std::optional<rlim_t> fileSizeLimit;
};

const std::vector<Calibration>& calibrations() {
  // Each recipe gets one step further than the one before. In the last, a line of 83 bytes meets a
  // limit of 10, and the failure is reported at the normal end.
  static const std::vector<Calibration> table = {
      {"open config", "File not found", "-", "", {}},
      {"read log name", "Input past end of file", "", "", {}},
      {"read target name", "Input past end of file", "UPLOAD.LOG\r\n", "", {}},
      {"open log", "File not found", "MISSING.LOG\r\nACK.TXT\r\n", "", {}},
      {"read first name", "Input past end of file", "UPLOAD.LOG\r\nACK.TXT\r\n", "A,B\r\n ", {}},
      {"read last name", "Input past end of file", "UPLOAD.LOG\r\nACK.TXT\r\n", "A\r\n", {}},
      {"open target", "Path not found", "UPLOAD.LOG\r\nNODIR\\ACK.TXT\r\n", "A,B\r\n", {}},
      {"normal end", "Disk full", "UPLOAD.LOG\r\nACK.TXT\r\n", "A,B\r\n", 10},
  };
  return table;
}

}  // namespace

const std::vector<std::string>& calibratedSteps() {
  // Built at the first call and then kept. Steps that need a file size limit are left out under a
  // launcher.
  static const std::vector<std::string> steps = [] {
    std::vector<std::string> names;
    for (const auto& c : calibrations())
      if (!c.fileSizeLimit || !underLauncher()) names.push_back(c.step);
    return names;
  }();
  return steps;
}

std::string stepLocation(std::string_view step) {
  // std::less<> allows a lookup by string_view without building a string first.
  static std::map<std::string, std::string, std::less<>> known;
  if (auto it = known.find(step); it != known.end()) return it->second;
  for (const auto& c : calibrations()) {
    if (c.step != step) continue;
    TempDir dir;
    // "-" leaves the file out, while an empty string creates an empty one; the two fail at
    // different steps.
    if (c.config != "-") writeFile(dir / "Tavik.cfg", c.config);
    writeFile(dir / "UPLOAD.LOG", c.log);
    RunOptions how;
    how.fileSizeLimit = c.fileSizeLimit;
    RunResult run = runTavik(dir.path(), how);
    auto report = parseReport(run.out);
    if (!report || report->message != c.message) {
      ADD_FAILURE() << "cannot learn the location of " << step << ": " << run;
      return "????";
    }
    known.emplace(step, report->location);
    return report->location;
  }
  ADD_FAILURE() << "no run known that fails at " << step;
  return "????";
}

}  // namespace tavik::systest

// Google Test removes its own flags from argv first, so whatever remains must be an option of this
// program; anything else ends with 2 before a test runs.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto& opts = tavik::systest::mutableOptions();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--tavik=")) {
      opts.tavik = std::string(arg.substr(8));
    } else if (arg == "--dos") {
      opts.dos = true;
    } else if (arg.starts_with("--launcher=")) {
      opts.launcher = tavik::systest::splitBlanks(std::string(arg.substr(11)));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // Each run changes to its own directory before exec, so a relative path would no longer lead to
  // the program. An empty path stays empty for runTavik() to report.
  if (!opts.tavik.empty()) opts.tavik = std::filesystem::absolute(opts.tavik);
  return RUN_ALL_TESTS();
}
