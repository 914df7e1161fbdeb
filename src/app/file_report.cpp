#include "app/file_report.h"

#include <algorithm>
#include <string>

#include "app/main_sequence.h"
#include "app/visible.h"
#include "files/file_name.h"
#include "runtime/fixed_text.h"

namespace tavik {

namespace {

// The line, made in place: memory may have run out when it is written.
using FixedLine = FixedText<1024>;

// The bytes as visibleBytes shows them, the first `limit` of them.
void addVisible(FixedLine& line, std::string_view bytes, std::size_t limit) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == limit) return line.add("...");
    char piece[4];
    line.add({piece, visibleByte(static_cast<unsigned char>(bytes[i]), piece)});
  }
}

bool memoryRanOut(ErrorCode code) {
  return code == ErrorCode::of(outOfStringSpace) || code == ErrorCode::of(outOfMemory);
}

// Whether the bytes hold an LF that no CR comes before.
bool lfAlone(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return true;
  }
  return false;
}

// Why Tavik.cfg had no line left: what its first block shows.
std::string_view configurationEnded(Run& run) {
  const Channel* c = findChannel(run.files, configChannel);
  if (c) {
    const std::string_view seen(reinterpret_cast<const char*>(c->buffer.data()), c->read.readCount);
    if (lfAlone(seen)) return "lines must end in CR LF";
  }
  if (run.location == readLogFileName)
    return "no line in it: line 1 must name the log, line 2 the target";
  return "only one line in it: line 2 must name the target";
}

// A byte as a name's rules show it: printable as it is, in quotes, others as
// the byte 0xNN.
std::string shownByte(unsigned char b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string shown = b < 0x20 ? "the byte 0x" : "\"";
  if (b < 0x20) {
    shown += digits[b >> 4];
    shown += digits[b & 15];
  } else {
    shown += static_cast<char>(b);
    shown += '"';
  }
  return shown;
}

// The 8.3 name that a part with a long first half and a dot of its own may
// have been meant as: its first 8 bytes, the dot, and up to 3 after it.
std::string meant83(std::string_view part) {
  std::string guess;
  const auto add = [&](std::string_view bytes) {
    for (char c : bytes) guess += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  add(part.substr(0, 8));
  guess += '.';
  std::string_view ext = part.substr(std::min(part.find('.'), part.size()));
  if (!ext.empty()) ext.remove_prefix(1);
  add(ext.substr(0, std::min(ext.find('.'), std::size_t(3))));
  return guess;
}

// The rule a name breaks, in words.
std::string nameRefusalText(const NameRefusal& r) {
  switch (r.reason) {
    case NameFault::noCurrentDirectory:
      return "a relative name, and the current directory cannot be read, or holds a \\";
    case NameFault::aboveRoot:
      return "a \"..\" above the root";
    case NameFault::leadingDot:
      return "a DOS name part may not start with a dot";
    case NameFault::rejectedByte:
      return shownByte(r.byte) + " may not stand in a DOS name";
    case NameFault::longPartWithDot:
      return "a name part of more than 8 bytes with a dot of its own is not a DOS name (" +
             meant83(r.part) + "?)";
    case NameFault::twoDots:
      return "a DOS name part holds at most one dot";
    case NameFault::wildcard:
      return "\"*\" and \"?\" may not stand in the last part of a name";
    case NameFault::tooLong:
      return "the full name, " + std::to_string(r.length) +
             " bytes with the current directory, is longer than " +
             std::to_string(maxResolvedLength);
    case NameFault::none:
      break;
  }
  return {};
}

// What the error and the step tell, or nothing.
std::string_view stepCause(Run& run, ErrorCode code) {
  if (code.condition != Condition::numbered) return {};
  const bool configuration = run.fileRole == configurationRole;
  const bool target = run.fileRole == targetRole;
  switch (code.number) {
    case inputPastEndOfFile:
      if (configuration) return configurationEnded(run);
      if (run.location == readLastName)
        return "the log holds an odd number of items: the last has no partner "
               "(tavik --check shows the line where the count went odd)";
      if (run.location == readFirstName)
        return "the log ends in blanks where a run looks for one more item";
      break;
    case illegalFunctionCall:
      return configuration ? "a line of 32,767 bytes or more" : "an item of 32,767 bytes or more";
    case outOfStringSpace:
      return "no memory left for the text";
    case outOfMemory:
      return "no memory left for another open file";
    case badFileNameOrNumber:
      if (run.fileName.empty())
        return target ? "Tavik.cfg line 2 is empty: it must name the target"
                      : "Tavik.cfg line 1 is empty: it must name the log";
      break;
    case badFileMode:
      return target ? "a device name that cannot be written" : "a device name that cannot be read";
    case fileAlreadyOpen:
      return "the file is open on another channel already";
    default:
      break;
  }
  return {};
}

// What a numbered error means when nothing more is known.
std::string_view errorSense(std::uint8_t number) {
  switch (number) {
    case fileNotFound:
      return "no such file";
    case pathNotFound:
      return "a directory on the path does not exist";
    case pathFileAccessError:
      return "the system refused access to it";
    case permissionDenied:
      return "in use or locked by another process, or write-protected";
    case diskFull:
      return "the disk is full, or the file-size limit is reached";
    case deviceUnavailable:
      return "no such drive or device";
    case badFileName:
      return "not a name that resolves to a DOS name";
    case tooManyFiles:
      return "no room for another directory entry";
    case badRecordNumber:
      return "the position in the file could not be moved";
    default:
      return errorMessage(number);
  }
}

}  // namespace

std::string causeOf(Run& run, ErrorCode code) {
  if (code == ErrorCode::of(badFileName) || code == ErrorCode::of(deviceUnavailable)) {
    // A name the resolution refuses: the rule it breaks.
    NameRefusal refusal;
    if (!run.fileName.empty() && deviceNameOf(run.fileName) == DeviceName::none &&
        !resolveFileName(run.host, run.fileName, refusal) && refusal.error == code.number)
      return nameRefusalText(refusal);
  }
  if (const std::string_view step = stepCause(run, code); !step.empty()) return std::string(step);
  if (code.condition != Condition::numbered) return std::string(reportText(code));
  if (run.refusalError == code.number) {
    std::string host = run.host.refusalCause();
    if (!host.empty()) return host;
  }
  return std::string(errorSense(code.number));
}

std::string hostPathShown(Host& host, std::string_view name, bool creating) {
  if (name.empty()) return {};
  if (deviceNameOf(name) != DeviceName::none) return " (a device)";
  NameRefusal refusal;
  const std::optional<ResolvedName> resolved = resolveFileName(host, name, refusal);
  if (!resolved) return {};
  const std::string path = host.hostPath(*resolved, creating);
  return path.empty() ? std::string() : " (" + path + ")";
}

void nameFileAfterReport(Run& run, ErrorCode code) {
  if (run.fileRole.empty()) return;
  FixedLine line;
  line.add("tavik: ");
  line.add(run.fileRole);
  line.add(" \"");
  addVisible(line, run.fileName, 200);
  line.add("\"");
  if (memoryRanOut(code)) {
    // Nothing that needs memory: the name's path and the host's words.
    line.add(": ");
    line.add(stepCause(run, code));
  } else {
    line.add(hostPathShown(run.host, run.fileName, run.fileRole == targetRole));
    line.add(": ");
    line.add(causeOf(run, code));
  }
  line.add("\n");
  run.host.writeText(Stream::error, line.text());
}

}  // namespace tavik
