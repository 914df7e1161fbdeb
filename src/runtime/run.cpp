#include "runtime/run.h"

#include <cstdlib>

#include "runtime/fixed_text.h"

namespace tavik {

namespace {

// The run that raiseError reports to and ends.
Run* activeRun = nullptr;

constexpr std::string_view moduleName = "TAVIK   ";

// The console takes a report a character at a time (Host::writeText is
// for a file or a pipe, which take it whole).
void writeToConsole(Host& host, std::string_view text) {
  for (char c : text) host.writeOutput(c);
}

// The characters of one report, gathered so that a report to a file or a
// pipe goes out in one write (the reports of runs that share the file then
// never mix), while the console still gets one character at a time.  The
// longest report is 70 characters.
using ReportText = FixedText<96>;

// Waits for a key after an error when the user sits at the console, so that
// the report stays on the screen.
void holdForKey(Run& run) {
  Host& host = run.host;
  writeToConsole(host, "\r\nHit any key to return to system");
  host.pause();
  host.discardKeysAndWaitForKey();
  writeToConsole(host, "\r\n");
}

}  // namespace

Run::Run(Host& h)
    : host(h),
      files(h),
      codeBase(h.codeBase()),
      previous_(activeRun),
      previousNewHandler_(std::set_new_handler(memoryRanOut)) {
  activeRun = this;
}

Run::~Run() {
  activeRun = previous_;
  std::set_new_handler(previousNewHandler_);
}

void raiseError(ErrorCode code) {
  // A raise outside every run has nowhere to report and no run to end: the
  // program itself is at fault.
  if (!activeRun) std::abort();
  Run& run = *activeRun;
  // Memory that runs out from here on is string space again, whatever was
  // being made when this error arose.
  run.files.allocationError = outOfStringSpace;
  reportError(run, code);
  endRun(run);
}

void memoryRanOut() {
  // Installed as the new-handler only while a run is active; it never
  // returns, so an allocation never fails in any other way.
  if (!activeRun) std::abort();
  raiseError(activeRun->files.allocationError);
}

void startRun(Run& run) {
  Host& host = run.host;
  // A system without a start-up test is fit to run, and has no break setting
  // to switch off.
  if (StartUp* startUp = host.startUp()) {
    const StartUp::SystemCheck check = startUp->checkSystem();
    // Too old to say anything: the process ends at once.
    if (check == StartUp::SystemCheck::endSilently) host.exit(exitSuccess);
    if (check == StartUp::SystemCheck::requiresNewerSystem) {
      raiseError(ErrorCode{Condition::requiresNewerSystem, 0});
    }
    startUp->switchOffBreakChecking();
  }
  run.inputIsConsole = host.inputIsConsole();
  run.outputIsConsole = host.outputIsConsole();
}

void writeReport(Run& run, ErrorCode code) {
  ReportText report;
  report.add("\r\n");
  report.add(reportText(code));
  if (code.hasLocation()) {
    report.add(" in ");
    report.add("module ");
    report.add(moduleName);
    report.add(" at address ");
    report.addHex4(run.codeBase);
    report.add(":");
    report.addHex4(run.location);
  }
  report.add("\r\n");
  if (run.outputIsConsole) {
    writeToConsole(run.host, report.text());
  } else {
    run.host.writeText(Stream::output, report.text());
  }
}

void reportError(Run& run, ErrorCode code) {
  run.endingCode = code;
  writeReport(run, code);
  // An error raised while the line is made (memory that runs out) has its
  // own report and no line.
  if (run.nameFile && !run.namingFile_ && run.host.namesFilesAfterReports()) {
    run.namingFile_ = true;
    run.nameFile(run, code);
    run.namingFile_ = false;
  }
  run.refusalError = 0;
}

void noteRefusalError(std::uint8_t number) {
  if (activeRun) activeRun->refusalError = number;
}

void endRun(Run& run) {
  // A channel that fails to close is removed before its error is raised, and
  // that raise ends the run itself: control never comes back here after it,
  // and the calls nest at most once per channel.
  closeAllChannels(run.files);
  // After a condition reported without location the run ends here, the
  // break setting left as it is.
  if (!run.endingCode || run.endingCode->hasLocation()) {
    if (run.endingCode && run.inputIsConsole && run.outputIsConsole) holdForKey(run);
    if (StartUp* startUp = run.host.startUp()) startUp->restoreBreakChecking();
  }
  run.host.exit(run.endingCode ? exitFailure : exitSuccess);
  // Host::exit does not return; the compiler cannot see that through the
  // virtual call.
  std::abort();
}

}  // namespace tavik
