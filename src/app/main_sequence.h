// The acknowledgement writer: the program's own sequence from start to end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The run's facts, which the main sequence and --check share.
//
// The channels of the main sequence: Tavik.cfg, the log, the target, the
// log opened to take --record's pair, and the log read again through the
// same open file (under the lock, or to read back a recorded pair).
// --check reads the log a second time, as its bytes lie in the file, on
// rawLogChannel; a check reads nothing back, so it takes that number.
inline constexpr int configChannel = 1;
inline constexpr int logChannel = 2;
inline constexpr int targetChannel = 3;
inline constexpr int recordChannel = 4;
inline constexpr int readBackChannel = 5;
inline constexpr int rawLogChannel = readBackChannel;

// The configuration's name, and the roles of the three files as a report's
// line on standard error names them.
inline constexpr std::string_view configurationName = "Tavik.cfg";
inline constexpr std::string_view configurationRole = "Tavik.cfg";
inline constexpr std::string_view logRole = "the log";
inline constexpr std::string_view targetRole = "the target";

// The acknowledgement line, in the order it is printed:
//   uploadedBy FIRST ' ' LAST thanksFor FIRST, padCountFor spaces, period
// and the line end (CR LF).  Where an Append open starts writing it is the
// file layer's rule (appendWindow, files.h).
// (Functions rather than constants: each use is then a string literal, which
// the linker keeps once, and the DOS data segment holds no more than that.)
namespace acknowledgement {
constexpr std::string_view uploadedBy() {
  return " Uploaded by ";
}
constexpr std::string_view thanksFor() {
  return "..Thanks for the upload, ";
}
constexpr std::string_view period() {
  return ".";
}
}  // namespace acknowledgement

// The number of blanks before the line's final "." for names of these
// lengths in bytes, so that the period stands at byte 81: negative when the
// names leave no room.
inline std::int32_t padCountFor(std::size_t firstLength, std::size_t lastLength) {
  // Lengths of up to 32,766 bytes each: 32 bits hold the sum without wrapping.
  const auto first = static_cast<std::int32_t>(firstLength);
  const auto last = static_cast<std::int32_t>(lastLength);
  return 41 - first - (last + first);
}

// The whole line as a run prints it, without the line end.
std::string acknowledgementText(std::string_view first, std::string_view last);

// The variables of the main sequence that hold text.
struct Names {
  std::string logFileName;
  std::string targetFileName;
  std::string firstName;
  std::string lastName;
};

// Steps 1 to 4 of the main sequence: opens Tavik.cfg on configChannel, reads
// the log's and the target's names from its first two lines, and closes it.
void readConfiguration(Run& run, Names& n);

// Steps 5 to 7 of the main sequence: opens the log named by logFileName,
// reads it pair by pair, an end-of-file test before each pair, into
// firstName and lastName, and closes it.  Only the last pair can name the
// uploader, so the channel is read in pairs: the pairs before it go by a
// buffer at a time.  With `lockShared` the log is then held shared
// (`lockShared`) while what arrived since is read, from the last pair on, so
// that the pair of a recording run is read only once it has read back.
void scanLog(Run& run, Names& n, bool lockShared);

// What the statements found in the log from where a scan began: its pairs,
// the last of them and how its last item ended, and what keeps a pair
// appended at the end from being read as the last pair.  Offsets are
// `nowhere` when there is no such place.
inline constexpr std::int64_t nowhere = -1;
struct PairsFound {
  std::int64_t pairs = 0;
  std::int64_t lastPairStart = 0;      // where the scan began when it met no pair
  std::string pair[2];                 // the last pair's names
  std::uint8_t lastEnd = 0;            // how its last item ended (an ItemEnd)
  std::int64_t unpairedAt = nowhere;   // an item with no partner starts here
  std::int64_t openQuoteAt = nowhere;  // the data ends in the item that starts here
  std::int64_t markAt = nowhere;       // the data ends at a mark here
};

// The run's own steps over channel `number` from where it stands, pair by
// pair, to the end of the data: the end-of-file test, then two items, into
// `found`.  An item that is not there (only blanks are left) raises 62 at
// its step when `raising`, as the run's scan does; otherwise the scan notes
// it and ends.
void findPairs(Run& run, int number, std::int64_t from, bool raising, PairsFound& found);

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
// `nameFile`, when given, writes the line after each report that names the
// file (see Run::nameFile).
[[noreturn]] void runTavik(Host& host, const Job& job = {},
                           void (*nameFile)(Run&, ErrorCode) = nullptr);

}  // namespace tavik
