/*
 * Turns an error code into the words a report shows. writeReport asks reportText, which words the
 * unnumbered conditions itself and passes a numbered error on to errorMessage. Both answer with
 * views of string literals, so nothing is allocated even when the error is memory that ran out.
 */
#include "runtime/run_time_error.h"

namespace tavik {

// Keep a new message within 52 characters: writeReport puts up to 44 more around it in a FixedText
// of 96, which drops what does not fit.
std::string_view errorMessage(std::uint8_t number) {
  switch (number) {
    case illegalFunctionCall:
      return "Illegal function call";
    case outOfMemory:
      return "Out of memory";
    case outOfStringSpace:
      return "Out of string space";
    case deviceTimeout:
      return "Device timeout";
    case deviceFault:
      return "Device fault";
    case outOfPaper:
      return "Out of paper";
    case badFileNameOrNumber:
      return "Bad file name or number";
    case fileNotFound:
      return "File not found";
    case badFileMode:
      return "Bad file mode";
    case fileAlreadyOpen:
      return "File already open";
    case deviceIoError:
      return "Device I/O error";
    case diskFull:
      return "Disk full";
    case inputPastEndOfFile:
      return "Input past end of file";
    case badRecordNumber:
      return "Bad record number";
    case badFileName:
      return "Bad file name";
    case tooManyFiles:
      return "Too many files";
    case deviceUnavailable:
      return "Device unavailable";
    case permissionDenied:
      return "Permission denied";
    case diskNotReady:
      return "Disk not ready";
    case diskMediaError:
      return "Disk-media error";
    case pathFileAccessError:
      return "Path/File access error";
    case pathNotFound:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

std::string_view reportText(ErrorCode code) {
  switch (code.condition) {
    case Condition::numbered:
      return errorMessage(code.number);
    case Condition::stringSpaceCorrupt:
      return "String space corrupt";
    case Condition::requiresNewerSystem:
      return "Requires DOS 2.10 or later";
    case Condition::memoryArenaError:
      return "DOS memory-arena error";
    case Condition::farHeapCorrupt:
      return "Far heap corrupt";
  }
  // The switch has no default, so a compiler can warn of a Condition left out; this line answers
  // for a value outside the enumerators.
  return "Unprintable error";
}

}  // namespace tavik
