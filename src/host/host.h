// The one seam between tavik and the operating system.
//
// Everything above this interface (src/app, src/files, src/runtime) reaches
// files, the console and the process only through Host, and none of it knows
// which system it runs on.  The seam is cut by what uses it:
//  - FileSystem (file_system.h): the calls on files and devices, and the
//    names of drives and directories; src/files sees this part alone.
//  - Console (console.h): the console and the process; the run and the
//    command line use it.
//  - StartUp (start_up.h): the version test and the break setting, which
//    only DOS has; the run's start and end use it.
//
// What a host may lack.  No call of the seam has a body of its own: every
// host states every answer, in its own file.  What some host can never do is
// a part of its own, which a host gives or answers with nullptr:
// Host::startUp, FileSystem::directoryLocks and FileSystem::devices.  The one
// caller of each says, beside the call, what a run does without it.  Within
// a part, a call may find nothing to do for one file or one system at run
// time (a file system without locks, a device without a commit); its comment
// says which answer that gives.
//
// Each system's host (posix_host, win32_host, dos_host) lives beside this
// file, and os_host.h picks the one the program is built for; memory_host is
// the host of the unit tests, fuzzers and benchmarks.
#pragma once

#include "host/console.h"
#include "host/file_system.h"
#include "host/start_up.h"

namespace tavik {

class Host : public FileSystem, public Console {
 public:
  // The start-up part: nullptr on every system but DOS.
  virtual StartUp* startUp() = 0;
};

}  // namespace tavik
