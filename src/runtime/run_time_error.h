// Run-time errors: the numbered conditions, their messages, and the one way a
// step fails.
//
// A step that meets a failure calls raiseError, which never returns: it
// records the error as the ending code of the running Run (runtime/run.h),
// writes the report and ends the process through endRun and Host::exit.
// Nothing is thrown and nothing is caught; there are no error returns to
// check.  Only the in-memory host's exit throws, in tests, so that a test
// sees the exit status, the report and the ending code.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavik {

// Error numbers this system raises.  Any number from 1 to 255 may be raised;
// those without a message are reported as "Unprintable error".
enum ErrorNumber : std::uint8_t {
  illegalFunctionCall = 5,
  outOfMemory = 7,
  outOfStringSpace = 14,
  deviceTimeout = 24,
  deviceFault = 25,
  outOfPaper = 27,
  badFileNameOrNumber = 52,
  fileNotFound = 53,
  badFileMode = 54,
  fileAlreadyOpen = 55,
  deviceIoError = 57,
  diskFull = 61,
  inputPastEndOfFile = 62,
  badRecordNumber = 63,
  badFileName = 64,
  tooManyFiles = 67,
  deviceUnavailable = 68,
  permissionDenied = 70,
  diskNotReady = 71,
  diskMediaError = 72,
  pathFileAccessError = 75,
  pathNotFound = 76,
  unprintableError = 255,
};

// The unnumbered conditions.  Only stringSpaceCorrupt is reported with a
// location.  requiresNewerSystem is raised at start-up when the host's
// version test finds the system too old (see startRun).  The other three are
// never raised: no heap of this program keeps bookkeeping that a check could
// find corrupt.  The report and the end of the run handle each as the rules
// say.
enum class Condition : std::uint8_t {
  numbered,
  stringSpaceCorrupt,
  requiresNewerSystem,
  memoryArenaError,
  farHeapCorrupt,
};

// A numbered error or an unnumbered condition.
struct ErrorCode {
  Condition condition = Condition::numbered;
  std::uint8_t number = 0;  // meaningful when condition is numbered

  static constexpr ErrorCode of(std::uint8_t n) { return {Condition::numbered, n}; }
  constexpr bool hasLocation() const {
    return condition == Condition::numbered || condition == Condition::stringSpaceCorrupt;
  }
  friend constexpr bool operator==(ErrorCode, ErrorCode) = default;
};

// Raises the error in the run that is active (see Run): reports it and ends
// the run.  With no run active, which is a fault of the program itself, the
// process aborts.
[[noreturn]] void raiseError(ErrorCode code);

// What the allocator calls when memory has run out (on hosted builds it is
// the new-handler while a run is active): raises the error the active run
// says such a failure means, 14 "Out of string space" unless a channel
// record is being made (7 "Out of memory").
[[noreturn]] void memoryRanOut();
[[noreturn]] inline void raiseError(std::uint8_t number) {
  raiseError(ErrorCode::of(number));
}

// Notes that the error `number` is being made from a refusal of the host, so
// that its report is explained by the host's cause.
void noteRefusalError(std::uint8_t number);

// The message text of a numbered error; "Unprintable error" for a number with
// no message of its own.
std::string_view errorMessage(std::uint8_t number);

// The report text of any error code.
std::string_view reportText(ErrorCode code);

}  // namespace tavik
