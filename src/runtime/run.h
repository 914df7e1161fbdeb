// The run: its state, the error report and the one way it ends.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string_view>

#include "files/files.h"
#include "host/host.h"
#include "runtime/run_time_error.h"

namespace tavik {

// The number of a call of the main sequence, shown in a report.
using StepLocation = std::uint16_t;

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;

// One run of the program.  Exactly one Run is active while the program runs:
// the constructor makes it the run that raiseError reports to and ends, and
// installs the allocator's answer to memory that runs out (a raise of
// files.allocationError); the destructor puts back what was there before, so
// runs nest (the innermost is active).  A Run is never copied or moved.
struct Run {
  explicit Run(Host& h);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Host& host;
  Files files;
  // The call of the main sequence that is running; an error raised anywhere
  // inside it is reported with this location.
  StepLocation location = 0;
  // The error that ended the run; none at the normal end.
  std::optional<ErrorCode> endingCode;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
  // The first half of every reported address, asked of the host when the
  // run is made.
  std::uint16_t codeBase = fixedCodeBase;

  // The file the running steps work on, for the line after a report that
  // names it: its role in words and its name as written.  The job sets them
  // and keeps the texts.
  std::string_view fileRole;
  std::string_view fileName;
  // The number of the last error made from a refusal of the host (see
  // errorFor): when the error raised has it, the host's own cause applies.
  std::uint8_t refusalError = 0;
  // Writes the line that names the file after a report, on a host that has
  // one (Host::namesFilesAfterReports); set by the job, none for no line.
  void (*nameFile)(Run& run, ErrorCode code) = nullptr;

 private:
  Run* previous_;
  std::new_handler previousNewHandler_;
  bool namingFile_ = false;
  friend void reportError(Run& run, ErrorCode code);
};

// The start-up checks: the operating system's version test (where there is
// one), the break setting switched off, and whether standard input and
// output are the console.
void startRun(Run& run);

// Writes the report of `code` to standard output, a character at a time.
void writeReport(Run& run, ErrorCode code);

// Sets the ending code and writes the report, and after it, on a host that
// has one, the line that names the file: the first half of a raise.
void reportError(Run& run, ErrorCode code);

// The closing sequence of every run, which ends the process: closes all
// channels, holds the screen after an error at the console, puts the break
// setting back, and exits through the host with status 1 after a report, 0
// at the normal end.  An
// error raised while a channel is closed is reported by its raise, whose own
// endRun closes the rest; the key hold and the exit happen once, there.
// After a condition reported without location there is no key hold and the
// break setting stays as it is.
[[noreturn]] void endRun(Run& run);

}  // namespace tavik
