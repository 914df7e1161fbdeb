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

// The number of the line that holds `offset`, as an editor counts lines (CR,
// LF and CR LF each end one), read through the read-back channel.
std::int64_t lineAt(Files& f, std::int64_t offset) {
  openReadBack(f, recordChannel, readBackChannel);
  resumeReading(f, readBackChannel, 0);
  Channel& c = *findChannel(f, readBackChannel);
  std::int64_t line = 1;
  bool afterCR = false;
  while (readOffset(c) < offset) {
    const int b = readRawByte(f, c);
    if (b == endOfData) break;
    if (b == '\r' || (b == '\n' && !afterCR)) ++line;
    afterCR = b == '\r';
  }
  closeChannel(f, readBackChannel);
  return line;
}

// Why a --record records nothing.  Each text is followed by its numbers
// where it holds a '#'.
enum class Refusal : std::uint8_t { device, earlyMark, openQuote, oddItems, notLast, noPair };

constexpr const char* refusalText[] = {
    "the log is a device, which gives nothing written to it back",
    "the log's end-of-file mark 0x1A at byte # has # bytes after it, and reading never looks "
    "past it",
    "the log ends inside a quoted item that opens at byte #, which would take in the pair",
    "the log's items are odd in number: its last item, on line #, has no partner, and the pair "
    "would be read shifted",
    "reading the log back gives \"#\",\"#\" as its last pair, not the pair written",
    "reading the log back gives no pair",
};

void appendNumber(std::string& text, std::int64_t number) {
  auto n = static_cast<std::uint64_t>(number);
  char digits[20];
  int count = 0;
  do {
    const std::uint64_t rest = n / 10;
    digits[count++] = static_cast<char>('0' + (n - rest * 10));
    n = rest;
  } while (n > 0);
  while (count > 0) text += digits[--count];
}

// Ends a --record that recorded nothing, once the log is as it was: the
// reason, with its numbers or names, on standard error, and exit status 3.
// `kept`: another process appended after the pair, which then stays.
[[noreturn]] void refuse(Run& run, Refusal why, std::int64_t a = 0, std::int64_t b = 0,
                         const std::string* names = nullptr, bool kept = false) {
  closeAllChannels(run.files);
  std::string text = kept ? "tavik: --record: nothing thanked: "
                          : "tavik: --record: nothing recorded and nothing thanked: ";
  int next = 0;
  for (const char* c = refusalText[static_cast<int>(why)]; *c; ++c) {
    if (*c != '#') {
      text += *c;
    } else if (names) {
      text += names[next++];
    } else {
      appendNumber(text, next++ == 0 ? a : b);
    }
  }
  if (kept) text += "; another process appended to the log after the pair, which stays";
  text += "; `tavik --check` shows more\n";
  run.host.writeText(Stream::error, text);
  if (StartUp* startUp = run.host.startUp()) startUp->restoreBreakChecking();
  run.host.exit(exitNotRecorded);
  std::abort();
}

// Refuses when a pair appended where the open put it could not be read as
// the log's last pair.
void refuseIfBlocked(Run& run, const PairsFound& found, const Channel& log) {
  Files& f = run.files;
  const std::int64_t start = log.append.start;
  Refusal why = Refusal::device;
  std::int64_t a = 0, b = 0;
  if (found.markAt != nowhere && found.markAt != start) {
    why = Refusal::earlyMark;
    a = found.markAt;
    b = start - a - 1;
  } else if (found.openQuoteAt != nowhere) {
    why = Refusal::openQuote;
    a = found.openQuoteAt;
  } else if (found.unpairedAt != nowhere) {
    why = Refusal::oddItems;
    a = lineAt(f, found.unpairedAt);
  } else {
    return;
  }
  takeBackAppendedText(f, recordChannel);
  refuse(run, why, a, b);
}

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
  run.fileRole = logRole;
  run.fileName = n.logFileName;
  run.location = openLog;
  openChannel(f, n.logFileName, logChannel, ChannelMode::Input);
  if (findChannel(f, logChannel)->device) refuse(run, Refusal::device);
  readInPairs(f, logChannel);
  PairsFound found;
  findPairs(run, logChannel, 0, false, found);
  run.location = openLog;
  LogMark mark = markLog(f, logChannel, found.lastPairStart);
  run.location = closeLog;
  closeChannel(f, logChannel);

  run.location = openRecord;
  openChannel(f, n.logFileName, recordChannel, ChannelMode::Append);
  const Channel& log = *findChannel(f, recordChannel);
  if (log.device) refuse(run, Refusal::device);
  // The open cut the file at a mark among its last bytes: those bytes are
  // not what a shorter log would lack.
  if (!log.append.cutText.empty()) mark.length = std::min(mark.length, log.append.start);
  openReadBack(f, recordChannel, readBackChannel);
  const bool resumed = resumeAtMark(f, readBackChannel, mark);
  readInPairs(f, readBackChannel);
  findPairs(run, readBackChannel, resumed ? mark.pairStart : 0, false, found);
  closeChannel(f, readBackChannel);
  refuseIfBlocked(run, found, log);

  run.location = writeRecord;
  std::string line(found.pairs > 0 ? separatorFor(static_cast<ItemEnd>(found.lastEnd)) : "");
  line += itemText(job.first);
  line += ',';
  line += itemText(job.last);
  beginPrint(f, recordChannel);
  printText(f, line);
  printLineEnd(f);
  settleAppendedText(f, recordChannel, true);

  openReadBack(f, recordChannel, readBackChannel);
  const std::int64_t lastPairBefore = found.lastPairStart;
  resumeReading(f, readBackChannel, lastPairBefore);
  readInPairs(f, readBackChannel);
  PairsFound& back = found;
  findPairs(run, readBackChannel, lastPairBefore, false, back);
  closeChannel(f, readBackChannel);
  const bool readsBack = back.pairs > 0 && back.unpairedAt == nowhere &&
                         back.openQuoteAt == nowhere && back.lastPairStart >= log.append.start &&
                         back.pair[0] == job.first && back.pair[1] == job.last;
  if (!readsBack) {
    const bool takenBack = takeBackAppendedText(f, recordChannel);
    refuse(run, back.pairs > 0 ? Refusal::notLast : Refusal::noPair, 0, 0, back.pair, !takenBack);
  }
  confirmAppendedText(f, recordChannel);
  n.firstName = back.pair[0];
  n.lastName = back.pair[1];
  run.location = closeRecord;
  closeChannel(f, recordChannel);
}

}  // namespace tavik
