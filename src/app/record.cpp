#include "app/record.h"

#include <algorithm>
#include <cstdlib>

#include "files/input/pair_scan.h"
#include "files/output/print.h"

namespace tavik {

namespace {

constexpr char quote = '"';

// A name with a quote in it is written bare, so it must read back bare: no
// blank or tab at the start (skipped and removed), no quote there (it would
// open a quoted item), no blank at the end (removed), no comma (it would end
// the item).
bool readsBackBare(std::string_view name) {
  const char first = name.front();
  if (first == ' ' || first == '\t' || first == quote) return false;
  if (name.back() == ' ') return false;
  return name.find(',') == std::string_view::npos;
}

constexpr int logChannel = 2;
constexpr int recordChannel = 4;
constexpr int readBackChannel = 5;

// What the statements found in the log from where a scan began: its pairs,
// the last of them and how its last item ended, and what keeps a pair
// appended at the end from being read as the last pair.
struct PairsFound {
  std::int64_t pairs = 0;
  std::int64_t lastPairStart = 0;  // where the scan began when it met no pair
  std::string first, last;
  ItemEnd lastEnd = ItemEnd::separator;
  std::optional<std::int64_t> unpairedAt;   // an item with no partner starts here
  std::optional<std::int64_t> openQuoteAt;  // the data ends in the item that starts here
  std::optional<std::int64_t> markAt;       // the data ends at a mark here
};

// The run's own steps over the channel, pair by pair, to the end of the
// data: the end-of-file test, then two items.  Where the run would fail for
// want of an item, this notes it instead.
PairsFound findPairs(Run& run, int number, std::int64_t from) {
  Files& f = run.files;
  Channel& c = *findChannel(f, number);
  PairsFound found;
  found.lastPairStart = from;
  std::string& raw = f.scratch;
  std::string first;
  for (;;) {
    run.location = testLogEnd;
    if (endOfFile(f, number)) break;
    const std::int64_t at = readOffset(c);
    run.location = readFirstName;
    const ItemEnd firstEnd = collectItemText(f, c, raw);
    if (firstEnd == ItemEnd::none) break;  // blanks alone are skipped before an item
    first.assign(extractItem(raw));
    const std::int64_t lastAt = readOffset(c);
    run.location = readLastName;
    const ItemEnd lastEnd = collectItemText(f, c, raw);
    if (lastEnd == ItemEnd::none) {
      if (firstEnd == ItemEnd::openQuote) {
        found.openQuoteAt = at;
      } else {
        found.unpairedAt = at;
      }
      break;
    }
    if (lastEnd == ItemEnd::openQuote) found.openQuoteAt = lastAt;
    found.first.swap(first);
    found.last.assign(extractItem(raw));
    found.lastEnd = lastEnd;
    found.lastPairStart = at;
    ++found.pairs;
  }
  if (stoppedAtMark(c)) found.markAt = readOffset(c);
  return found;
}

// The number of the line that holds `offset`, as an editor counts lines (CR,
// LF and CR LF each end one), read through the read-back channel.
std::int64_t lineAt(Files& f, std::int64_t offset) {
  openReadBack(f, recordChannel, readBackChannel);
  resumeReading(f, readBackChannel, 0);
  Channel& c = *findChannel(f, readBackChannel);
  std::int64_t line = 1;
  bool afterCR = false;
  while (readOffset(c) < offset) {
    if (c.read.readPos == c.read.readCount && !refillBuffer(f, c)) break;
    const unsigned char b = c.buffer[c.read.readPos++];
    if (b == '\r' || (b == '\n' && !afterCR)) ++line;
    afterCR = b == '\r';
  }
  closeChannel(f, readBackChannel);
  return line;
}

std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// Why a pair appended where the open put it could not be read as the log's
// last pair, or nothing when it could.
std::optional<std::string> obstacleTo(Files& f, const PairsFound& found, const Channel& log) {
  const std::int64_t start = log.append.start;
  if (found.markAt && *found.markAt != start) {
    return "the log's end-of-file mark 0x1A at byte " + std::to_string(*found.markAt) + " has " +
           std::to_string(start - *found.markAt - 1) +
           " bytes after it, and reading never looks past it";
  }
  if (found.openQuoteAt) {
    return "the log ends inside a quoted item that opens at byte " +
           std::to_string(*found.openQuoteAt) + ", which would take in the pair";
  }
  if (found.unpairedAt) {
    return "the log's items are odd in number: its last item, on line " +
           std::to_string(lineAt(f, *found.unpairedAt)) +
           ", has no partner, and the pair would be read shifted";
  }
  return std::nullopt;
}

// Ends a --record that recorded nothing, once the log is as it was.
[[noreturn]] void refuse(Run& run, const std::string& reason,
                         std::string_view outcome = "nothing recorded and nothing thanked") {
  closeAllChannels(run.files);
  run.host.writeText(Stream::error, "tavik: --record: " + std::string(outcome) + ": " + reason +
                                        "; `tavik --check` shows more\n");
  run.host.restoreBreakChecking();
  run.host.exit(exitNotRecorded);
  std::abort();
}

const char* const deviceLog = "the log is a device, which gives nothing written to it back";

}  // namespace

std::optional<std::string_view> recordRefusal(std::string_view name) {
  if (name.size() > maxRecordedName) return "a name may hold at most 32,765 bytes";
  for (const char c : name) {
    if (c == '\r' || c == '\n' || c == '\0' || c == '\x1A')
      return "a name may not hold a CR, LF, NUL or 0x1A byte";
  }
  if (name.find(quote) != std::string_view::npos && !readsBackBare(name))
    return "a name with a double quote may not start with a blank, a tab or a double quote, "
           "end with a blank, or hold a comma";
  return std::nullopt;
}

std::string itemText(std::string_view name) {
  if (name.find(quote) != std::string_view::npos) return std::string(name);
  std::string item;
  item.reserve(name.size() + 2);
  item += quote;
  item += name;
  item += quote;
  return item;
}

std::string_view separatorFor(ItemEnd lastItemEnd) {
  switch (lastItemEnd) {
    case ItemEnd::dataEnded:
      return "\r\n";
    case ItemEnd::afterLineFeed:
      return "\r\r\n";
    default:
      return "";
  }
}

// The log is scanned first without the lock, so that a run that waits for
// it reads, once it holds it, only what arrived in between: from the last
// pair the first scan read, the reader taken up again at the start of that
// pair's block.  Under the lock the pair goes in where the open put it, with
// the separator that the reader's state at the end of the data asks for; it
// is written in one write and committed, read back through the same open
// file from that last pair on, and kept only when the log's last pair is
// then the pair written.  Otherwise the log is put back as it was.
void recordAndScan(Run& run, Names& n, const Job& job) {
  Files& f = run.files;
  run.location = openLog;
  openChannel(f, n.logFileName, logChannel, ChannelMode::Input);
  if (findChannel(f, logChannel)->device) refuse(run, deviceLog);
  readInPairs(f, logChannel);
  const PairsFound before = findPairs(run, logChannel, 0);
  run.location = openLog;
  LogMark mark = markLog(f, logChannel, before.lastPairStart);
  run.location = closeLog;
  closeChannel(f, logChannel);

  run.location = openRecord;
  openChannel(f, n.logFileName, recordChannel, ChannelMode::Append);
  const Channel& log = *findChannel(f, recordChannel);
  if (log.device) refuse(run, deviceLog);
  // The open cut the file at a mark among its last bytes: those bytes are
  // not what a shorter log would lack.
  if (!log.append.cutText.empty()) mark.length = std::min(mark.length, log.append.start);
  openReadBack(f, recordChannel, readBackChannel);
  const bool resumed = resumeAtMark(f, readBackChannel, mark);
  readInPairs(f, readBackChannel);
  const PairsFound now = findPairs(run, readBackChannel, resumed ? mark.pairStart : 0);
  closeChannel(f, readBackChannel);
  if (const auto why = obstacleTo(f, now, log)) {
    takeBackAppendedText(f, recordChannel);
    refuse(run, *why);
  }

  run.location = writeRecord;
  std::string line(now.pairs > 0 ? separatorFor(now.lastEnd) : "");
  line += itemText(job.first);
  line += ',';
  line += itemText(job.last);
  beginPrint(f, recordChannel);
  printText(f, line);
  printLineEnd(f);
  settleAppendedText(f, recordChannel, true);

  openReadBack(f, recordChannel, readBackChannel);
  resumeReading(f, readBackChannel, now.lastPairStart);
  readInPairs(f, readBackChannel);
  const PairsFound back = findPairs(run, readBackChannel, now.lastPairStart);
  closeChannel(f, readBackChannel);
  const bool readsBack = back.pairs > 0 && !back.unpairedAt && !back.openQuoteAt &&
                         back.lastPairStart >= log.append.start && back.first == job.first &&
                         back.last == job.last;
  if (!readsBack) {
    const bool takenBack = takeBackAppendedText(f, recordChannel);
    const std::string found = back.pairs > 0 ? "reading the log back gives " + quoted(back.first) +
                                                   "," + quoted(back.last) +
                                                   " as its last pair, not the pair written"
                                             : std::string("reading the log back gives no pair");
    if (!takenBack) {
      refuse(run, found + "; another process appended to the log after the pair, which stays",
             "nothing thanked");
    }
    refuse(run, found);
  }
  confirmAppendedText(f, recordChannel);
  n.firstName = back.first;
  n.lastName = back.last;
  run.location = closeRecord;
  closeChannel(f, recordChannel);
}

}  // namespace tavik
