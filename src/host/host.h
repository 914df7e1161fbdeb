// The one seam between tavik and the operating system.
//
// Everything above this interface (src/app, src/files, src/runtime) reaches
// files, the console and the process only through Host, and none of it knows
// which system it runs on.  The seam is cut by what uses it:
//  - FileSystem (file_system.h): the calls on files and devices, and the
//    names of drives and directories; src/files sees this part alone.
//  - the console and process calls, Host's own (below): the run and the
//    command line use them.
//  - StartUp (start_up.h): the version test and the break setting, which
//    only DOS has; the run's start and end use it.
//
// What a host may lack.  No call of the seam has a body of its own: every
// host states every answer, in its own file.  What some systems have not at
// all, and the run takes a step for only where they have it, is a part of
// its own, which a host names when it is made, or not (nullptr):
// Host::startUp, FileSystem::directoryLocks and FileSystem::devices.  The one caller of
// each says, beside the call, what a run does without it.  A call that a
// host may have nothing to do for, or nothing to say to (a file system
// without locks, a device without a commit, a refusal without a cause),
// names in its comment the answer that means so, and such a host gives that
// answer itself.
//
// Each system's host (posix_host, win32_host, dos_host) lives beside this
// file, and os_host.h picks the one the program is built for; memory_host is
// the host of the unit tests, fuzzers and benchmarks.
#pragma once

#include "host/console.h"
#include "host/file_system.h"
#include "host/start_up.h"

namespace tavik {

// The file part and the console and process calls, in one line of
// inheritance: on DOS every table of virtual calls takes data-segment room.
class Host : public FileSystem {
 public:
  // The console and the process.  Whether standard input and standard output are the console.  The
  // run asks once, at start-up.
  virtual bool inputIsConsole() = 0;
  virtual bool outputIsConsole() = 0;
  // Writes one character to standard output; a character that cannot be
  // written is dropped.
  virtual void writeOutput(char c) = 0;
  // Writes the whole of `text` to the stream, as it is, in one call of the
  // system where it takes it whole, so that the text of another process
  // writing to the same file or pipe does not come between its bytes (a call
  // that takes only part goes on with the rest); false when the system
  // refuses some of it.  For the command line's own answers (usage, version,
  // diagnostics) and for a report that does not go to the console.
  virtual bool writeText(Stream stream, std::string_view text) = 0;
  // Whether a report on standard output is followed by one line on standard
  // error that names the file (DOS keeps its reports exactly as they are).
  virtual bool namesFilesAfterReports() = 0;
  // Waits a short, fixed time.
  virtual void pause() = 0;
  // Throws away keys typed so far, then waits for one key, without echo.
  virtual void discardKeysAndWaitForKey() = 0;

  // The first half of every reported address: on DOS the paragraph the
  // program's code was loaded at, elsewhere fixedCodeBase.
  virtual std::uint16_t codeBase() = 0;
  // Ends the process.
  [[noreturn]] virtual void exit(int status) = 0;

  // The start-up part: nullptr on every system but DOS.
  StartUp* startUp() const { return startUp_; }

 protected:
  // The parts the host gives; nullptr for each it lacks.
  struct Parts {
    StartUp* startUp = nullptr;
    DirectoryLocks* directoryLocks = nullptr;
    Devices* devices = nullptr;
  };
  explicit Host(const Parts& parts)
      : FileSystem(parts.directoryLocks, parts.devices), startUp_(parts.startUp) {}
  ~Host() = default;

  StartUp* startUp_;
};

}  // namespace tavik
