// The acknowledgement writer: the program's own sequence from start to end.
#pragma once

#include <string>

#include "host/host.h"
#include "runtime/run.h"

namespace tavik {

// Locations of the calls of the main sequence that can fail.
enum Step : StepLocation {
  openConfiguration = 0x0010,
  readLogFileName = 0x001C,
  readTargetFileName = 0x0028,
  closeConfiguration = 0x0034,
  openLog = 0x0040,
  testLogEnd = 0x004C,
  readFirstName = 0x0058,
  readLastName = 0x0064,
  closeLog = 0x0070,
  openTarget = 0x007C,
  beginLine = 0x0088,
  printUploadedBy = 0x0094,
  printFirstName = 0x00A0,
  printNameSpace = 0x00AC,
  printLastName = 0x00B8,
  printThanks = 0x00C4,
  printThanksName = 0x00D0,
  printPadding = 0x00DC,
  printPeriod = 0x00E8,
  normalEnd = 0x00F4,
  // --record: the log opened to take the pair, the pair written, the log
  // closed after the scan.
  openRecord = 0x0100,
  writeRecord = 0x010C,
  closeRecord = 0x0118,
};

// The variables of the main sequence that hold text.
struct Names {
  std::string logFileName;
  std::string targetFileName;
  std::string firstName;
  std::string lastName;
};

// Steps 1 to 4 of the main sequence: opens Tavik.cfg on configChannel, reads
// the log's and the target's names into logFileName and targetFileName, and
// closes it.  `told`, when given, is called with each line's number and text
// as soon as the line is read, before the next step can fail: --check shows
// them so.
using ConfigurationLineTold = void (*)(Run& run, int line, const std::string& text);
void readConfiguration(Run& run, Names& n, ConfigurationLineTold told = nullptr);

// Steps 5 to 7 of the main sequence: opens the log named by logFileName,
// reads it pair by pair, an end-of-file test before each pair, into
// firstName and lastName, and closes it.  Only the last pair can name the
// uploader, so the channel is read in pairs: the pairs before it go by a
// buffer at a time.  A run that has not locked the log itself holds it
// shared while it reads (`lockShared`), so that a recording run never writes
// into the middle of the scan.
void scanLog(Run& run, Names& n, bool lockShared);

// What the run does: the plain job, or the job after recording the uploader
// in the log.
enum class JobKind : std::uint8_t { run, record };

struct Job {
  JobKind kind = JobKind::run;
  std::string first;  // --record's names
  std::string last;
};

// Runs the whole program on the host and ends the process through the host's
// exit: status 0 at the normal end, 1 after an error report.
[[noreturn]] void runTavik(Host& host, const Job& job = {});

}  // namespace tavik
