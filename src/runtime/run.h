// The run: its state, the error report and the one way it ends.
#pragma once

#include <cstdint>
#include <optional>

#include "files/files.h"
#include "runtime/run_time_error.h"

namespace tavik {

// The number of a call of the main sequence, shown in a report.
using StepLocation = std::uint16_t;

// The first half of every reported address.
inline constexpr std::uint16_t codeBase = 0x1F4A;

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;

struct Run {
  explicit Run(Host& h) : host(h), files(h) {}

  Host& host;
  Files files;
  // The call of the main sequence that is running; an error raised anywhere
  // inside it is reported with this location.
  StepLocation location = 0;
  // The error that ended the run; none at the normal end.
  std::optional<ErrorCode> endingCode;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
};

// Notes whether standard input and output are the console.
void startRun(Run& run);

// Writes the report of `code` to standard output, a character at a time.
void writeReport(Run& run, ErrorCode code);

// Sets the ending code and writes the report: the first half of a raise.
void reportError(Run& run, ErrorCode code);

// The closing sequence of every run: closes all channels (reporting an error
// that closing raises and going on with the rest), holds the screen after an
// error at the console, and gives the exit status.
int endRun(Run& run);

}  // namespace tavik
