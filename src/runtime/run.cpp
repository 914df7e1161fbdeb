#include "runtime/run.h"

namespace tavik {

namespace {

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

int endRun(Run& run) {
  for (;;) {
    try {
      closeAllChannels(run.files);
      break;
    } catch (const RunTimeError& e) {
      // The channel that failed is closed already; report and go on with
      // the others.  The location stays the one of the call that ended the
      // run.
      reportError(run, e.code());
    }
  }
  if (!run.endingCode) return exitSuccess;
  if (run.endingCode->hasLocation() && run.inputIsConsole && run.outputIsConsole) {
    holdForKey(run);
  }
  return exitFailure;
}

}  // namespace tavik
