#include "app/check.h"

#include <cstring>
#include <functional>
#include <optional>

#include "app/acknowledgement.h"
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
};

LogFacts factsOf(Files& f, const std::string& name) {
  LogFacts facts;
  RawLog raw{f, openRaw(f, name)};
  LineCounter lines;
  std::int64_t lastTextLine = 0;
  bool lineHasBytes = false;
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
  bool onlyBlanksLeft = false;  // a run's next item would find only spaces
};

// The run's scan, an item at a time, noting on which line each item starts.
Scan scanItems(Run& run, const std::string& name, const LogFacts* facts) {
  Files& f = run.files;
  Scan scan;
  std::optional<RawLog> raw;
  LineCounter lines;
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
    run.location = firstOfPair ? readFirstName : readLastName;
    readItem(f, logChannel, item);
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
    if (!lines.text.empty() || lines.line == 1) lines.endLine();
    closeChannel(f, rawLogChannel);
  }
  return scan;
}

void tellFacts(Run& run, const LogFacts& facts) {
  if (facts.lfAlone > 0)
    say(run, "lines ended by LF alone: " + std::to_string(facts.lfAlone) + ", the first at line " +
                 std::to_string(facts.firstLfAloneLine) +
                 " (LF alone ends no item: such lines run together)");
  if (facts.nuls > 0)
    say(run, "NUL bytes: " + std::to_string(facts.nuls) + ", the first at line " +
                 std::to_string(facts.firstNulLine) + " (reading drops them)");
  if (facts.marked)
    say(run, "end-of-file mark 0x1A at byte " + std::to_string(facts.dataEnd) +
                 ": reading stops there; " + std::to_string(facts.size - facts.dataEnd - 1) +
                 " bytes after it are ignored");
  if (facts.blankLastLine > 0)
    say(run, "blank last line: line " + std::to_string(facts.blankLastLine) +
                 " (reading takes it as one more, empty, item)");
}

void tellScan(Run& run, const Scan& scan, bool pairsWhole) {
  say(run,
      "log items: " + std::to_string(scan.items) + ", pairs: " + std::to_string(scan.items / 2));
  if (scan.items >= 2) {
    say(run, "last pair: " + quoted(scan.first) + "," + quoted(scan.last));
  } else {
    say(run, "last pair: none, so both names are empty");
  }
  if (scan.oddLine > 0)
    say(run, "the item count goes odd at line " + std::to_string(scan.oddLine) + ": " +
                 quoted(scan.oddText));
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

void tellTarget(Run& run, const std::string& name) {
  Files& f = run.files;
  run.location = openTarget;
  // A name that a run refuses before it opens anything is refused here the
  // same way, by the same open.
  if (name.empty() || deviceNameOf(name) != DeviceName::none) {
    openChannel(f, name, targetChannel, ChannelMode::Append);
  }
  const ResolvedName resolved = resolveFileName(f.host, name);
  const OpenResult r = f.host.openRead(resolved);
  const std::string shown = "target " + resolved.text + ": ";
  if (r.fault == Fault::notFound) return say(run, shown + "does not exist; a run creates it");
  if (r.fault != Fault::none) raiseError(errorFor(r.fault, Operation::openAppend, false));
  if (f.host.isCharacterDevice(r.file)) {
    say(run, shown + "a character device; a run writes the line to it");
  } else {
    say(run, shown + "exists, " + appendStart(f.host, r.file));
  }
  f.host.close(r.file);
}

void tellConfigurationLine(Run& run, int line, const std::string& text) {
  const std::string_view label =
      line == 1 ? "Tavik.cfg line 1, the log:    " : "Tavik.cfg line 2, the target: ";
  say(run, std::string(label) + quoted(text, 200));
}

}  // namespace

void runCheck(Host& host) {
  Run run(host);  // no start-up test: the check never holds for a key
  Files& f = run.files;
  Names names;
  readConfiguration(run, names, tellConfigurationLine);
  const std::string& logName = names.logFileName;
  const std::string& targetName = names.targetFileName;

  run.location = openLog;
  openChannel(f, logName, logChannel, ChannelMode::Input);
  lockChannel(f, logChannel, LockMode::shared);
  const bool device = findChannel(f, logChannel)->device;
  say(run, "log " + (device ? logName + ": a character device"
                            : findChannel(f, logChannel)->resolvedName));
  LogFacts facts;
  if (!device) facts = factsOf(f, logName);
  const Scan scan = scanItems(run, logName, device ? nullptr : &facts);
  const bool pairsWhole = scan.items % 2 == 0 && !scan.onlyBlanksLeft;
  tellScan(run, scan, pairsWhole);
  if (!device) tellFacts(run, facts);
  if (!pairsWhole) {
    // The statement that fails in a run, here too.
    std::string item;
    run.location = scan.items % 2 == 0 ? readFirstName : readLastName;
    readItem(f, logChannel, item);
  }
  run.location = closeLog;
  closeChannel(f, logChannel);

  tellTarget(run, targetName);
  say(run,
      "a run appends: " + quoted(acknowledgement::text(scan.first, scan.last), 200) + " and CR LF");
  say(run, "ok");
  run.location = normalEnd;
  endRun(run);
}

}  // namespace tavik
