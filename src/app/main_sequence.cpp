#include "app/main_sequence.h"

#include "app/record.h"
#include "files/input/input.h"
#include "files/input/pair_scan.h"
#include "files/output/print.h"

namespace tavik {

std::string acknowledgementText(std::string_view first, std::string_view last) {
  const std::int32_t pad = padCountFor(first.size(), last.size());
  std::string line(acknowledgement::uploadedBy());
  line += first;
  line += ' ';
  line += last;
  line += acknowledgement::thanksFor();
  line += first;
  line.append(pad > 0 ? static_cast<std::size_t>(pad) : 0, ' ');
  line += acknowledgement::period();
  return line;
}

void readConfiguration(Run& run, Names& n) {
  Files& f = run.files;
  run.fileRole = configurationRole;
  run.fileName = configurationName;
  run.location = openConfiguration;
  openChannel(f, configurationName, configChannel, ChannelMode::Input);
  run.location = readLogFileName;
  readLine(f, configChannel, n.logFileName);
  run.location = readTargetFileName;
  readLine(f, configChannel, n.targetFileName);
  run.location = closeConfiguration;
  closeChannel(f, configChannel);
}

void findPairs(Run& run, int number, std::int64_t from, bool raising, PairsFound& found) {
  Files& f = run.files;
  Channel& c = *findChannel(f, number);
  found.pairs = 0;
  found.lastPairStart = from;
  found.unpairedAt = found.openQuoteAt = found.markAt = nowhere;
  found.pair[0].clear();
  found.pair[1].clear();
  std::string& raw = f.scratch;
  std::string first;
  for (;;) {
    run.location = testLogEnd;
    if (endOfFile(f, number)) break;
    const std::int64_t at = readOffset(c);
    run.location = readFirstName;
    const ItemEnd firstEnd = collectItemText(f, c, raw);
    // Blanks alone, which are skipped before an item.
    if (firstEnd == ItemEnd::none && !raising) break;
    if (firstEnd == ItemEnd::none) raiseError(inputPastEndOfFile);
    first.assign(extractItem(raw));
    const std::int64_t lastAt = readOffset(c);
    run.location = readLastName;
    const ItemEnd lastEnd = collectItemText(f, c, raw);
    if (lastEnd == ItemEnd::none) {
      if (raising) raiseError(inputPastEndOfFile);
      (firstEnd == ItemEnd::openQuote ? found.openQuoteAt : found.unpairedAt) = at;
      break;
    }
    if (lastEnd == ItemEnd::openQuote) found.openQuoteAt = lastAt;
    found.pair[0].swap(first);
    found.pair[1].assign(extractItem(raw));
    found.lastEnd = static_cast<std::uint8_t>(lastEnd);
    found.lastPairStart = at;
    ++found.pairs;
  }
  if (stoppedAtMark(c)) found.markAt = readOffset(c);
}

void scanLog(Run& run, Names& n, bool lockShared) {
  Files& f = run.files;
  run.fileRole = logRole;
  run.fileName = n.logFileName;
  run.location = openLog;
  openChannel(f, n.logFileName, logChannel, ChannelMode::Input);
  readInPairs(f, logChannel);
  PairsFound found;
  findPairs(run, logChannel, 0, true, found);
  if (lockShared && !findChannel(f, logChannel)->device) {
    // The scan above takes no lock, so that a run recording an uploader
    // never waits for a whole log to be read.  Under the lock the log is
    // read again only from the last pair on, through the same open file:
    // what a recording run appended meanwhile, whole or taken back.
    run.location = openLog;
    const LogMark mark = markLog(f, logChannel, found.lastPairStart);
    lockChannel(f, logChannel, LockMode::shared);
    // The log's own channel is read no further: its ring makes room for the
    // one that reads it again (on DOS the string space holds only one).
    stopReadingInPairs(f, logChannel);
    openReadBack(f, logChannel, readBackChannel);
    const bool resumed = resumeAtMark(f, readBackChannel, mark);
    readInPairs(f, readBackChannel);
    findPairs(run, readBackChannel, resumed ? mark.pairStart : 0, true, found);
    closeChannel(f, readBackChannel);
  }
  n.firstName.swap(found.pair[0]);
  n.lastName.swap(found.pair[1]);
  run.location = closeLog;
  closeChannel(f, logChannel);
}

namespace {

// The acknowledgement line, each piece printed by a step of its own.
void writeAcknowledgement(Run& run, const Names& n) {
  Files& f = run.files;
  const std::int32_t padCount = padCountFor(n.firstName.size(), n.lastName.size());

  run.fileRole = targetRole;
  run.fileName = n.targetFileName;
  run.location = openTarget;
  openChannel(f, n.targetFileName, targetChannel, ChannelMode::Append);
  run.location = beginLine;
  beginPrint(f, targetChannel);
  run.location = printUploadedBy;
  printText(f, acknowledgement::uploadedBy());
  run.location = printFirstName;
  printText(f, n.firstName);
  run.location = printNameSpace;
  printSpaces(f, 1);
  run.location = printLastName;
  printText(f, n.lastName);
  run.location = printThanks;
  printText(f, acknowledgement::thanksFor());
  run.location = printThanksName;
  printText(f, n.firstName);
  run.location = printPadding;
  printSpaces(f, padCount);
  run.location = printPeriod;
  printText(f, acknowledgement::period());
  printLineEnd(f);
}

}  // namespace

void runTavik(Host& host, const Job& job, void (*nameFile)(Run&, ErrorCode)) {
  Run run(host);
  run.nameFile = nameFile;
  startRun(run);
  Names names;
  readConfiguration(run, names);
  if (job.kind == JobKind::record) {
    recordAndScan(run, names, job);
  } else {
    scanLog(run, names, true);
  }
  writeAcknowledgement(run, names);
  run.location = normalEnd;
  endRun(run);
}

}  // namespace tavik
