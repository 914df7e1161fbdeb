// Harness of the Windows-side tests: runs tavik.exe and the helper program
// under Wine, in fresh directories with real files.
//
// Command line: --tavik=PATH (tavik.exe), --launcher=CMD (split on blanks,
// e.g. /usr/lib/wine/wine64), --helper=PATH (tavik_win_helper.exe) and
// --host-checks=PATH (tavik_win32_host_checks.exe) and --native=PATH (the
// native tavik, which the comparison tests hold tavik.exe against).  WINEPREFIX names the
// prefix whose drive C the tests look into.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_files.h"

namespace tavik::wintest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Options {
  std::string tavik;
  std::string helper;
  std::string hostChecks;
  std::string native;  // the native tavik, for comparisons; may be empty
  std::vector<std::string> launcher;
  fs::path winePrefix;
};
const Options& options();

using testfiles::listDir;
using testfiles::readFileIfAny;
using testfiles::show;
using testfiles::TempDir;
using testfiles::writeFile;

// The line a run appends for the uploader first/last, line end included.
std::string ackLine(std::string_view first, std::string_view last);
// The report of an error with its message at the given step location.
std::string report(std::string_view message, unsigned step);

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when the process did not exit normally
  bool timedOut = false;
  std::chrono::duration<double> elapsed{};
};
std::ostream& operator<<(std::ostream& os, const RunResult& run);

// Of the one line on standard error that follows a report and names the
// file ("tavik: ROLE \"NAME\" (PATH): CAUSE" and LF), the part that every
// host writes alike: up to the name's closing quote.  "" when `err` is not
// one such line.
std::string namingHead(std::string_view err);

// Runs argv as given in cwd with standard input from /dev/null.
RunResult runProgram(const fs::path& cwd, const std::vector<std::string>& argv,
                     std::chrono::milliseconds timeout = 60s);
// Runs a Windows program (the launcher in front) in cwd with standard input
// from /dev/null, and waits for it at most `timeout`.
RunResult runWindows(const fs::path& cwd, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = 60s);
RunResult runTavik(const fs::path& cwd, std::chrono::milliseconds timeout = 60s);
// Runs the helper and gives the first line it writes (without its end), or
// nothing when it fails.
std::optional<std::string> helperAnswer(const fs::path& cwd, const std::vector<std::string>& args);

// A helper that holds a file ("hold": open without sharing; "holdlock": the
// Append channel's lock) until it is destroyed.
class Holder {
 public:
  Holder(const fs::path& cwd, std::string_view command, std::string_view file);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  // True once the helper said it holds the file.
  bool holding() const { return holding_; }
  const std::string& said() const { return said_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool holding_ = false;
  std::string said_;
};

// tavik.exe run with a fresh pty as standard input and output, which Wine
// turns into a Windows console.
class ConsoleRun {
 public:
  explicit ConsoleRun(const fs::path& cwd);
  ~ConsoleRun();
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;

  void type(std::string_view keys);
  // Reads the screen until its text holds `text`; false on timeout or exit.
  bool waitForText(std::string_view text, std::chrono::milliseconds timeout);
  // Waits for the end at most `timeout`; true when it ended.
  bool waitForExit(std::chrono::milliseconds timeout);
  bool running();
  int exitCode() const { return exitCode_; }
  // What the console showed, with the terminal's control sequences and all
  // blanks taken out (Wine draws a blank as a cursor move).
  std::string text() const;

 private:
  void pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int master_ = -1;
  int exitCode_ = -1;
  bool ended_ = false;
  std::string screen_;
};

// Where a Windows full name ("C:\", "C:\WINDOWS") lies on this machine, for
// drives C (the prefix's drive_c) and Z (the root).
fs::path hostPathOf(std::string_view windowsName);

}  // namespace tavik::wintest
