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

void scanLog(Run& run, Names& n, bool lockShared) {
  Files& f = run.files;
  run.fileRole = logRole;
  run.fileName = n.logFileName;
  run.location = openLog;
  openChannel(f, n.logFileName, logChannel, ChannelMode::Input);
  if (lockShared) lockChannel(f, logChannel, LockMode::shared);
  readInPairs(f, logChannel);
  for (;;) {
    run.location = testLogEnd;
    if (endOfFile(f, logChannel)) break;
    run.location = readFirstName;
    readItem(f, logChannel, n.firstName);
    run.location = readLastName;
    readItem(f, logChannel, n.lastName);
  }
  run.location = closeLog;
  closeChannel(f, logChannel);
}

namespace {

// Appends the uploader to the log as one line, "FIRST","LAST" and CR LF, where
// an Append open puts it, then scans the log.  The log stays open, and so
// locked, from before the pair is written until the scan is over: no other
// run records or reads in between, so the last pair is this uploader.
void recordAndScan(Run& run, Names& n, const Job& job) {
  Files& f = run.files;
  run.fileRole = logRole;
  run.fileName = n.logFileName;
  run.location = openRecord;
  openChannel(f, n.logFileName, recordChannel, ChannelMode::Append);
  run.location = writeRecord;
  std::string line(separatorAfter(textBeforeAppend(f, recordChannel, 2)));
  line += itemText(job.first);
  line += ',';
  line += itemText(job.last);
  beginPrint(f, recordChannel);
  printText(f, line);
  printLineEnd(f);
  settleAppendedText(f, recordChannel);
  scanLog(run, n, false);
  run.location = closeRecord;
  closeChannel(f, recordChannel);
}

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
