/*
 * Runs programs for the tests and reports what they wrote, how they ended and how long they took.
 * One-shot runs go through runProgram, which drains both output pipes against a deadline and then
 * reaps the child; Windows programs get the launcher put in front first. Two classes keep a child
 * alive across test steps instead: one holds a file until its input pipe closes, the other drives
 * a program over a pseudo-terminal and collects the raw bytes it draws. main fills the shared
 * options before the tests start, since the command lines are built from them.
 */
#include "wine_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "runtime/run.h"

namespace tavik::wintest {

namespace {

Options& mutableOptions() {
  static Options opts;
  return opts;
}

std::vector<std::string> splitBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word;
      // further blanks then find it empty and add no word.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// Starts argv in cwd with standard input from stdinFd and standard output
// and standard error on new pipes.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Exit code 126 means the child could not enter cwd, 127 that the program could not be executed.
// If a pipe cannot be made the result has pid -1, which callers must test.
Child start(const fs::path& cwd, const std::vector<std::string>& argv, int stdinFd) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec leaves the new program only the dup2 copies on 0, 1 and 2; a stray write end
  // would keep the reader from seeing end of file.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(stdinFd, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
}

std::vector<std::string> windowsCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = options().launcher;
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

const Options& options() {
  return mutableOptions();
}

std::string ackLine(std::string_view first, std::string_view last) {
  // Brings the text before the closing full stop to 80 characters: 39 fixed ones, the first name
  // twice, the last name once. JO and DOE give 41 - 4 - 3 = 34 blanks. The casts keep the sum
  // signed, so long names give a negative number and no padding rather than a huge count.
  const int pad = 41 - 2 * static_cast<int>(first.size()) - static_cast<int>(last.size());
  std::string line = " Uploaded by ";
  line += first;
  line += ' ';
  line += last;
  line += "..Thanks for the upload, ";
  line += first;
  if (pad > 0) line.append(static_cast<std::size_t>(pad), ' ');
  line += ".\r\n";
  return line;
}

// Both halves of the address are cut to 16 bits and printed as four upper-case digits: a step of
// 0x1A ends the line with :001A.
std::string report(std::string_view message, unsigned step) {
  std::string text = "\r\n";
  text += message;
  text += " in module TAVIK    at address ";
  text += hex4(::tavik::fixedCodeBase);
  text += ':';
  text += hex4(step);
  text += "\r\n";
  return text;
}

std::string namingHead(std::string_view err) {
  if (!err.starts_with("tavik: ") || !err.ends_with("\n") || err.find('\n') != err.size() - 1)
    return {};
  const std::size_t open = err.find('"');
  // A missing opening quote passes npos on to close, so one test below covers both quotes.
  const std::size_t close = open == std::string_view::npos ? open : err.find('"', open + 1);
  return close == std::string_view::npos ? std::string() : std::string(err.substr(0, close + 1));
}

std::ostream& operator<<(std::ostream& os, const RunResult& run) {
  return os << "exit " << run.exitCode << (run.timedOut ? " (timed out)" : "") << ", stdout \""
            << show(run.out) << "\", stderr \"" << show(run.err) << "\", " << run.elapsed.count()
            << " s";
}

RunResult runWindows(const fs::path& cwd, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout) {
  return runProgram(cwd, windowsCommand(args), timeout);
}

// Both pipes are read in one loop, because a child blocked on a full pipe would never finish if
// the other were read first. The loop ends when both reach end of file or the time is up.
RunResult runProgram(const fs::path& cwd, const std::vector<std::string>& argv,
                     std::chrono::milliseconds timeout) {
  RunResult result;
  const auto began = std::chrono::steady_clock::now();
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  Child child = start(cwd, argv, devNull);
  ::close(devNull);
  if (child.pid < 0) return result;

  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - began);
    if (left <= 0ms) {
      result.timedOut = true;
      ::kill(child.pid, SIGKILL);
      break;
    }
    // A failed poll, as when a signal interrupts it, goes round again with the remaining time
    // computed afresh.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe no longer wakes the loop while
        // the other is still open.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  // A child that was killed or timed out keeps the initial -1.
  if (WIFEXITED(status) && !result.timedOut) result.exitCode = WEXITSTATUS(status);
  result.elapsed = std::chrono::steady_clock::now() - began;
  return result;
}

RunResult runTavik(const fs::path& cwd, std::chrono::milliseconds timeout) {
  return runWindows(cwd, {options().tavik}, timeout);
}

std::optional<std::string> helperAnswer(const fs::path& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {options().helper};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult run = runWindows(cwd, argv, 30s);
  // This covers a timeout too, since the exit code is then -1.
  if (run.exitCode != 0) return std::nullopt;
  std::string line = run.out.substr(0, run.out.find_first_of("\r\n"));
  return line;
}

// The write end of the input pipe is the helper's lifeline. It is close-on-exec, so children
// started later do not inherit it and closing it here really ends the helper's input.
Holder::Holder(const fs::path& cwd, std::string_view command, std::string_view file) {
  int inPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return;
  Child child = start(
      cwd, windowsCommand({options().helper, std::string(command), std::string(file)}), inPipe[0]);
  ::close(inPipe[0]);
  input_ = inPipe[1];
  pid_ = child.pid;
  ::close(child.err);
  if (pid_ < 0) return;
  // Wait for "held" (a Wine start takes a moment); give up after 30 s.
  const auto began = std::chrono::steady_clock::now();
  while (said_.find('\n') == std::string::npos && std::chrono::steady_clock::now() - began < 30s) {
    pollfd p{child.out, POLLIN, 0};
    // Waking each second lets the loop check its deadline even when the helper stays silent.
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(child.out, buffer, sizeof buffer);
    if (n <= 0) break;
    said_.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.out);
  holding_ = said_.rfind("held", 0) == 0;
}

Holder::~Holder() {
  if (input_ >= 0) ::close(input_);  // the helper's input ends: it lets go
  // Reaping must follow the close: the other way round, the wait would block on a helper still
  // waiting for its input to end.
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

ConsoleRun::ConsoleRun(const fs::path& cwd) {
  std::vector<std::string> argv = windowsCommand({options().tavik});
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

ConsoleRun::~ConsoleRun() {
  // ended_ means running() has already reaped the child; its pid may belong to another process by
  // now and must not be signalled.
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void ConsoleRun::type(std::string_view keys) {
  for (char key : keys) {
    if (::write(master_, &key, 1) != 1) break;
    std::this_thread::sleep_for(20ms);
  }
}

// Takes at most one read of 4096 bytes, so longer output needs repeated calls. End of file and
// errors add nothing.
void ConsoleRun::pump(std::chrono::milliseconds wait) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Polls without blocking and reaps the child on the first call after its end, which is when
// exitCode_ is set.
bool ConsoleRun::running() {
  if (ended_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    ended_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

// Decodes the whole raw screen on each call, so a control sequence split between two reads comes
// out right once its rest has arrived. ESC [ 2 C between A and B gives AB.
std::string ConsoleRun::text() const {
  std::string plain;
  for (std::size_t i = 0; i < screen_.size(); ++i) {
    const char c = screen_[i];
    if (c == '\x1b' && i + 1 < screen_.size() && screen_[i + 1] == '[') {
      // CSI: parameters and intermediates, then one final byte.
      i += 2;
      while (i < screen_.size() && (screen_[i] < 0x40 || screen_[i] > 0x7E)) ++i;
      continue;
    }
    if (c == '\x1b' && i + 1 < screen_.size() && screen_[i + 1] == ']') {
      // OSC: up to BEL.
      while (i < screen_.size() && screen_[i] != '\a') ++i;
      continue;
    }
    if (c == ' ' || c == '\r' || c == '\n') continue;
    plain.push_back(c);
  }
  return plain;
}

// Searches all output since the start, so text shown earlier matches at once. Only blanks are
// taken out of the wanted text; a line end in it would never match, as text() drops those.
bool ConsoleRun::waitForText(std::string_view wanted, std::chrono::milliseconds timeout) {
  std::string compact;
  for (char c : wanted) {
    if (c != ' ') compact.push_back(c);
  }
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (text().find(compact) != std::string::npos) return true;
    if (!running()) {
      // Output written just before the exit may still be unread, so it gets one more read before
      // the answer.
      pump(100ms);
      return text().find(compact) != std::string::npos;
    }
    pump(100ms);
  }
  return false;
}

bool ConsoleRun::waitForExit(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (!running()) return true;
    // Reading on while waiting keeps the program from blocking on a full terminal buffer.
    pump(100ms);
  }
  return !running();
}

fs::path hostPathOf(std::string_view windowsName) {
  if (windowsName.size() < 2 || windowsName[1] != ':') return {};
  fs::path base;
  switch (windowsName[0]) {
    case 'C':
    case 'c':
      base = options().winePrefix / "drive_c";
      break;
    case 'Z':
    case 'z':
      base = "/";
      break;
    default:
      return {};
  }
  std::string rest(windowsName.substr(2));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  return rest.empty() ? base : base / rest;
}

}  // namespace tavik::wintest

// GoogleTest takes its own flags out of argv first, so whatever the loop does not know is an
// error. Bad usage exits with 64 before a test runs.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto& opts = tavik::wintest::mutableOptions();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--tavik=")) {
      opts.tavik = arg.substr(8);
    } else if (arg.starts_with("--helper=")) {
      opts.helper = arg.substr(9);
    } else if (arg.starts_with("--host-checks=")) {
      opts.hostChecks = arg.substr(14);
    } else if (arg.starts_with("--native=")) {
      opts.native = arg.substr(9);
    } else if (arg.starts_with("--launcher=")) {
      opts.launcher = tavik::wintest::splitBlanks(arg.substr(11));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 64;
    }
  }
  if (const char* prefix = std::getenv("WINEPREFIX")) opts.winePrefix = prefix;
  if (opts.tavik.empty() || opts.helper.empty() || opts.winePrefix.empty()) {
    std::fprintf(
        stderr,
        "usage: tavik_windows_tests --tavik=tavik.exe --helper=tavik_win_helper.exe "
        "[--host-checks=tavik_win32_host_checks.exe] [--native=tavik] [--launcher=CMD], with "
        "WINEPREFIX "
        "set\n");
    return 64;
  }
  // Paths reach the child after its chdir: make them absolute now.
  opts.tavik = std::filesystem::absolute(opts.tavik);
  opts.helper = std::filesystem::absolute(opts.helper);
  // An option not given must stay empty, since the tests check for that to skip themselves.
  if (!opts.hostChecks.empty()) opts.hostChecks = std::filesystem::absolute(opts.hostChecks);
  if (!opts.native.empty()) opts.native = std::filesystem::absolute(opts.native);
  return RUN_ALL_TESTS();
}
