#include "runtime/run.h"

#include <cstdlib>

namespace tavik {

namespace {

// The run that raiseError reports to and ends.
Run* activeRun = nullptr;

constexpr std::string_view moduleName = "TAVIK   ";

void writeText(Host& host, std::string_view text) {
  for (char c : text) host.writeOutput(c);
}

void writeHex4(Host& host, std::uint16_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) host.writeOutput(digits[(value >> shift) & 0xF]);
}

// Waits for a key after an error when the user sits at the console, so that
// the report stays on the screen.
void holdForKey(Run& run) {
  Host& host = run.host;
  writeText(host, "\r\nHit any key to return to system");
  host.pause();
  host.discardKeysAndWaitForKey();
  writeText(host, "\r\n");
}

}  // namespace

Run::Run(Host& h)
    : host(h),
      files(h),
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
  run.inputIsConsole = run.host.inputIsConsole();
  run.outputIsConsole = run.host.outputIsConsole();
}

void writeReport(Run& run, ErrorCode code) {
  Host& host = run.host;
  writeText(host, "\r\n");
  writeText(host, reportText(code));
  if (code.hasLocation()) {
    writeText(host, " in ");
    writeText(host, "module ");
    writeText(host, moduleName);
    writeText(host, " at address ");
    writeHex4(host, codeBase);
    writeText(host, ":");
    writeHex4(host, run.location);
  }
  writeText(host, "\r\n");
}

void reportError(Run& run, ErrorCode code) {
  run.endingCode = code;
  writeReport(run, code);
}

void endRun(Run& run) {
  // A channel that fails to close is removed before its error is raised, and
  // that raise ends the run itself: control never comes back here after it,
  // and the calls nest at most once per channel.
  closeAllChannels(run.files);
  if (run.endingCode && run.endingCode->hasLocation() && run.inputIsConsole &&
      run.outputIsConsole) {
    holdForKey(run);
  }
  run.host.exit(run.endingCode ? exitFailure : exitSuccess);
  // Host::exit does not return; the compiler cannot see that through the
  // virtual call.
  std::abort();
}

}  // namespace tavik
