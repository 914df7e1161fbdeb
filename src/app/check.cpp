#include "app/check.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "app/main_sequence.h"
#include "app/visible.h"
#include "files/file_name.h"
#include "files/input/input.h"
#include "runtime/run.h"

namespace tavik {

namespace {

constexpr std::size_t shownBytes = 60;

void say(Run& run, const std::string& line) {
  run.host.writeText(Stream::output, line + "\n");
}

// A file as findings name it: its resolved name, and the path it reaches on
// this host when that is spelled otherwise.
std::string shownName(FileSystem& host, std::string_view name, bool creating) {
  const ResolvedName resolved = resolveFileName(host, name);
  const std::string path = host.hostPath(resolved, creating);
  if (path.empty() || path == resolved.text) return resolved.text;
  return resolved.text + " (" + path + ")";
}

// The findings that a run passes over but that mean trouble: each names the
// file, and any of them makes the check's status 1.
struct Warnings {
  Run& run;
  std::string file;  // the role and the file as shownName gives it
  int count = 0;
  void add(const std::string& finding) {
    ++count;
    say(run, "warning: " + file + ": " + finding);
  }
};

// (Built by appending: GCC 12 at -O3 takes "\"" + a temporary for a copy
// that may overlap and refuses it, wrongly, under -Werror=restrict.)
std::string quoted(std::string_view bytes, std::size_t limit = shownBytes) {
  std::string text = "\"";
  text += visibleBytes(bytes, limit);
  text += '"';
  return text;
}

// Counts lines as an editor shows them: CR, LF and CR LF each end one.  Keeps
// the text of the line in progress (its first bytes) and calls `lineEnded`
// with the number and text of each line as it ends.
struct LineCounter {
  std::int64_t line = 1;
  std::string text;
  bool afterCR = false;
  std::int64_t lfAlone = 0;
  std::int64_t firstLfAloneLine = 0;
  std::function<void(std::int64_t, const std::string&)> lineEnded;

  void endLine() {
    if (lineEnded) lineEnded(line, text);
    ++line;
    text.clear();
  }
  void take(unsigned char b) {
    const bool wasAfterCR = afterCR;
    afterCR = b == '\r';
    if (b == '\r') return endLine();
    if (b == '\n') {
      if (wasAfterCR) return;
      if (lfAlone++ == 0) firstLfAloneLine = line;
      return endLine();
    }
    if (text.size() <= shownBytes) text += static_cast<char>(b);
  }
};

// The log's bytes as they lie in the file, the ones after the mark included,
// read in blocks through a channel of their own.
struct RawLog {
  Files& files;
  Channel& channel;
  int next() { return readRawByte(files, channel); }
  std::int64_t offset() const { return readOffset(channel); }
};

Channel& openRaw(Files& f, const std::string& name) {
  openChannel(f, name, rawLogChannel, ChannelMode::Input);
  return *findChannel(f, rawLogChannel);
}

// What the bytes of the log show that reading passes over in silence.
struct LogFacts {
  std::int64_t size = 0;
  std::int64_t dataEnd = 0;  // the mark's offset, or the size
  bool marked = false;
  std::int64_t nuls = 0;
  std::int64_t firstNulLine = 0;
  std::int64_t lfAlone = 0;
  std::int64_t firstLfAloneLine = 0;
  std::int64_t lastNonSpace = -1;  // offset of the data's last byte that is not a blank
  std::int64_t blankLastLine = 0;  // its number, when the data ends in a blank line
  bool endsInLfCr = false;         // the data's last two bytes are LF CR
};

LogFacts factsOf(Files& f, const std::string& name) {
  LogFacts facts;
  RawLog raw{f, openRaw(f, name)};
  LineCounter lines;
  std::int64_t lastTextLine = 0;
  bool lineHasBytes = false;
  int previous = endOfData;
  lines.lineEnded = [&](std::int64_t, const std::string&) { lineHasBytes = false; };
  for (int b; (b = raw.next()) != endOfData;) {
    const std::int64_t at = raw.offset() - 1;
    if (!facts.marked && b == endOfFileMark) {
      facts.marked = true;
      facts.dataEnd = at;
    }
    facts.size = at + 1;
    if (facts.marked) continue;
    if (b != ' ') facts.lastNonSpace = at;
    if (b == 0 && facts.nuls++ == 0) facts.firstNulLine = lines.line;
    if (b != ' ' && b != '\t' && b != 0 && b != '\r' && b != '\n') lastTextLine = lines.line;
    if (b != '\r' && b != '\n') lineHasBytes = true;
    facts.endsInLfCr = previous == '\n' && b == '\r';
    previous = b;
    lines.take(static_cast<unsigned char>(b));
  }
  if (!facts.marked) facts.dataEnd = facts.size;
  facts.lfAlone = lines.lfAlone;
  facts.firstLfAloneLine = lines.firstLfAloneLine;
  const std::int64_t lastLine = lineHasBytes ? lines.line : lines.line - 1;
  if (facts.dataEnd > 0 && lastLine > lastTextLine) facts.blankLastLine = lastLine;
  closeChannel(f, rawLogChannel);
  return facts;
}

struct Scan {
  std::int64_t items = 0;
  std::string first, last;   // the last whole pair
  std::string unpaired;      // the first item of the pair in progress
  std::int64_t oddLine = 0;  // the first line after which the count is odd
  std::string oddText;
  bool onlyBlanksLeft = false;     // a run's next item would find only spaces
  std::int64_t openQuoteLine = 0;  // the line of a quoted item the data ends inside
};

// The run's scan, an item at a time, noting on which line each item starts.
Scan scanItems(Run& run, const std::string& name, const LogFacts* facts) {
  Files& f = run.files;
  Scan scan;
  std::optional<RawLog> raw;
  LineCounter lines;
  // The quotes among the bytes of the last item read, its opening one
  // included: a quoted item that the data ends inside has that one alone.
  std::int64_t quotesInItem = 0;
  std::int64_t itemLine = 0;
  bool itemQuoted = false;
  lines.lineEnded = [&](std::int64_t line, const std::string& text) {
    if (scan.oddLine == 0 && scan.items % 2 != 0) {
      scan.oddLine = line;
      scan.oddText = text;
    }
  };
  if (facts) raw.emplace(RawLog{f, openRaw(f, name)});
  const auto advanceTo = [&](std::int64_t offset) {
    while (raw && raw->offset() < offset) {
      const int b = raw->next();
      if (b == endOfData) break;
      if (b == '"') ++quotesInItem;
      lines.take(static_cast<unsigned char>(b));
    }
  };
  Channel& log = *findChannel(f, logChannel);
  std::string item;
  for (;;) {
    const bool firstOfPair = scan.items % 2 == 0;
    run.location = firstOfPair ? testLogEnd : readLastName;
    if (endOfFile(f, logChannel)) break;
    const std::int64_t at = readOffset(log);
    if (facts && at > facts->lastNonSpace) {
      scan.onlyBlanksLeft = true;
      break;
    }
    advanceTo(at);
    quotesInItem = 0;
    itemLine = lines.line;
    run.location = firstOfPair ? readFirstName : readLastName;
    readItem(f, logChannel, item);
    // The raw text of a quoted item starts with its opening quote.
    itemQuoted = !f.scratch.empty() && f.scratch[0] == '"';
    ++scan.items;
    if (firstOfPair) {
      scan.unpaired = item;
    } else {
      scan.first = scan.unpaired;
      scan.last = item;
    }
  }
  if (facts) {
    advanceTo(facts->dataEnd);
    if (itemQuoted && quotesInItem == 1 && !scan.onlyBlanksLeft) scan.openQuoteLine = itemLine;
    if (!lines.text.empty() || lines.line == 1) lines.endLine();
    closeChannel(f, rawLogChannel);
  }
  return scan;
}

void tellFacts(Run& run, const LogFacts& facts, Warnings& warnings) {
  if (facts.lfAlone > 0)
    warnings.add("lines ended by LF alone: " + std::to_string(facts.lfAlone) +
                 ", the first at line " + std::to_string(facts.firstLfAloneLine) +
                 " (LF alone ends no item: such lines run together)");
  if (facts.nuls > 0)
    say(run, "NUL bytes: " + std::to_string(facts.nuls) + ", the first at line " +
                 std::to_string(facts.firstNulLine) + " (reading drops them)");
  if (facts.marked) {
    const std::int64_t after = facts.size - facts.dataEnd - 1;
    const std::string mark = "end-of-file mark 0x1A at byte " + std::to_string(facts.dataEnd) +
                             ": reading stops there; " + std::to_string(after) +
                             " bytes after it are ignored";
    if (after > 0) {
      warnings.add(mark + " (text added after the mark is never read)");
    } else {
      say(run, mark);
    }
  }
  if (facts.endsInLfCr)
    warnings.add(
        "the text ends in LF CR: that CR ends no line, so what is added next joins the last item");
  if (facts.blankLastLine > 0)
    say(run, "blank last line: line " + std::to_string(facts.blankLastLine) +
                 " (reading takes it as one more, empty, item)");
}

void tellScan(Run& run, const Scan& scan, bool pairsWhole, Warnings& warnings) {
  say(run,
      "log items: " + std::to_string(scan.items) + ", pairs: " + std::to_string(scan.items / 2));
  if (scan.items >= 2) {
    say(run, "last pair: " + quoted(scan.first) + "," + quoted(scan.last));
  } else {
    say(run, "last pair: none, so both names are empty");
    if (pairsWhole) warnings.add("no pair in the log: a run thanks nobody, with both names empty");
  }
  if (scan.oddLine > 0)
    warnings.add("the item count goes odd at line " + std::to_string(scan.oddLine) + ": " +
                 quoted(scan.oddText));
  if (scan.openQuoteLine > 0)
    warnings.add("the text ends inside the quoted item that opens at line " +
                 std::to_string(scan.openQuoteLine) + ": what is added next becomes part of it");
  if (!pairsWhole)
    say(run, scan.onlyBlanksLeft ? "the log ends in blanks where a run looks for one more item"
                                 : "the last item has no partner: a run fails reading a last name");
}

// Where an Append open would start (appendWindow), told without cutting.
std::string appendStart(FileSystem& host, FileHandle file) {
  const PositionResult end = host.seekEnd(file);
  if (end.fault != Fault::none) return "its length cannot be read";
  const std::int64_t from = appendWindowStart(end.value);
  unsigned char window[appendWindow];
  std::size_t got = 0;
  if (host.seek(file, from).fault == Fault::none) {
    const TransferResult r = host.read(file, window, std::size_t(end.value - from));
    if (r.fault == Fault::none) got = r.count;
  }
  const auto* mark = static_cast<const unsigned char*>(std::memchr(window, endOfFileMark, got));
  const std::string size = std::to_string(end.value) + " bytes";
  if (!mark) return size + "; the next line starts at its end, byte " + std::to_string(end.value);
  return size + "; the next line starts at the end-of-file mark at byte " +
         std::to_string(from + (mark - window)) + ", and the file will end after it";
}

// What a run does with its target, judged as the user the check runs as:
// the same open, and a write access that the open for writing (or the
// create) would be refused is the run's own error at the same step.
void tellTarget(Run& run, const std::string& name) {
  Files& f = run.files;
  FileSystem& host = f.host;
  run.fileRole = targetRole;
  run.fileName = name;
  run.location = openTarget;
  const DeviceName device = name.empty() ? DeviceName::none : deviceNameOf(name);
  if (device == DeviceName::com1 || device == DeviceName::com2) {
    // A serial port is opened for reading only, to see that it is there.
    Devices* devices = host.devices();
    const Device port = device == DeviceName::com1 ? Device::serial1 : Device::serial2;
    const OpenResult r =
        devices ? devices->openDevice(port, false) : OpenResult{noFile, Fault::unknownUnit};
    if (r.fault != Fault::none)
      raiseError(isHardwareFault(r.fault) ? errorFor(r.fault, Operation::openInput, true)
                                          : std::uint8_t(deviceUnavailable));
    host.close(r.file);
    return say(run, "target " + name + ": a serial port; a run writes the line to it");
  }
  // Any other name that a run refuses before it opens anything (an empty
  // name, the other device names) is refused here the same way, by the same
  // open, which then opens nothing.
  if (name.empty() || device != DeviceName::none) {
    openChannel(f, name, targetChannel, ChannelMode::Append);
  }
  const ResolvedName resolved = resolveFileName(host, name);
  const OpenResult r = host.openRead(resolved);
  const std::string shown = "target " + shownName(host, name, r.fault == Fault::notFound) + ": ";
  if (r.fault == Fault::notFound) {
    say(run, shown + "does not exist; a run creates it");
    const Fault access = host.checkWriteAccess(resolved);
    if (access != Fault::notFound && access != Fault::none)
      raiseError(errorFor(access, Operation::create, false));
    return;
  }
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::openAppend, false));
  if (host.isCharacterDevice(r.file)) {
    say(run, shown + "a character device; a run writes the line to it");
  } else {
    say(run, shown + "exists, " + appendStart(host, r.file));
  }
  host.close(r.file);
  const Fault access = host.checkWriteAccess(resolved);
  if (access != Fault::none) raiseError(errorFor(access, Operation::openAppend, false));
}

}  // namespace

void runCheck(Host& host, void (*nameFile)(Run&, ErrorCode)) {
  Run run(host);  // no start-up test: the check never holds for a key
  run.nameFile = nameFile;
  Files& f = run.files;
  Names names;
  readConfiguration(run, names);
  const std::string& logName = names.logFileName;
  say(run, "Tavik.cfg " + shownName(host, configurationName, false));
  say(run, "Tavik.cfg line 1, the log:    " + quoted(logName, 200));
  say(run, "Tavik.cfg line 2, the target: " + quoted(names.targetFileName, 200));

  run.fileRole = logRole;
  run.fileName = logName;
  run.location = openLog;
  openChannel(f, logName, logChannel, ChannelMode::Input);
  lockChannel(f, logChannel, LockMode::shared);
  const bool device = findChannel(f, logChannel)->device;
  // A device name (KYBD:, COM1:) names no file; any other name resolves.
  const std::string logShown =
      deviceNameOf(logName) != DeviceName::none ? logName : shownName(host, logName, false);
  say(run, "log " + logShown + (device ? ": a character device" : ""));
  Warnings warnings{run, "the log " + logShown};
  LogFacts facts;
  if (!device) facts = factsOf(f, logName);
  const Scan scan = scanItems(run, logName, device ? nullptr : &facts);
  const bool pairsWhole = scan.items % 2 == 0 && !scan.onlyBlanksLeft;
  tellScan(run, scan, pairsWhole, warnings);
  if (!device) tellFacts(run, facts, warnings);
  if (!pairsWhole) {
    // The statement that fails in a run, here too.
    std::string item;
    run.location = scan.items % 2 == 0 ? readFirstName : readLastName;
    readItem(f, logChannel, item);
  }
  run.location = closeLog;
  closeChannel(f, logChannel);
  if (!device) {
    // --record opens the log for writing, as an Append open of the target.
    const Fault access = host.checkWriteAccess(resolveFileName(host, logName));
    if (access != Fault::none) {
      const std::string cause = host.refusalCause();
      warnings.add("--record may not write it: " +
                   std::string(errorMessage(errorFor(access, Operation::openAppend, false))) +
                   (cause.empty() ? "" : " (" + cause + ")"));
    }
  }

  tellTarget(run, names.targetFileName);
  say(run,
      "a run appends: " + quoted(acknowledgementText(scan.first, scan.last), 200) + " and CR LF");
  run.location = normalEnd;
  if (warnings.count == 0) {
    say(run, "ok");
    endRun(run);
  }
  say(run, "not ok: " + std::to_string(warnings.count) +
               (warnings.count == 1 ? " warning" : " warnings") + " above");
  closeAllChannels(f);
  host.exit(exitFailure);
  // Host::exit does not return; the compiler cannot see that through the
  // virtual call.
  std::abort();
}

}  // namespace tavik
