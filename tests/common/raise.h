// Running a step of the core inside a Run and seeing what it raised.
//
// A raise never returns: it writes the report and ends the run, closing every
// channel, and the in-memory host's exit throws MemoryHost::Exited.  These
// helpers catch that one exception and give what the raise was.  The state an
// error leaves (the channels open, the handles, the buffers) is gone by the
// time they return; `atReport` sees it, being called as the report starts,
// before anything is closed.
#pragma once

#include <functional>

#include "host/memory_host.h"
#include "runtime/run.h"

namespace tavik {

// Runs `step` in `run`.  Gives 0 when it returns; when it raises, the number
// of the error it raised (the first, should closing raise another), after the
// run has ended.  `atReport`, when given, is called at the start of that
// first report.  The run must be on a MemoryHost.
inline int raised(Run& run, const std::function<void()>& step,
                  const std::function<void()>& atReport = {}) {
  auto& host = dynamic_cast<MemoryHost&>(run.host);
  int first = -1;
  host.beforeNextOutput([&] {
    first = run.endingCode ? run.endingCode->number : 0;
    if (atReport) atReport();
  });
  try {
    step();
  } catch (const MemoryHost::Exited&) {
    host.beforeNextOutput(nullptr);
    // An end with no report (the normal end's endRun) raised nothing.
    return first < 0 ? 0 : first;
  }
  host.beforeNextOutput(nullptr);
  return 0;
}

// The exit status `step` ends the process with through the in-memory host,
// or -1 when it returns.
inline int exitStatus(const std::function<void()>& step) {
  try {
    step();
  } catch (const MemoryHost::Exited& e) {
    return e.status;
  }
  return -1;
}

}  // namespace tavik
