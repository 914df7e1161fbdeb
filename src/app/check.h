// tavik --check: what a plain run would do with the files as they are, and
// why, told on standard output without writing anything.
#pragma once

#include "host/host.h"
#include "runtime/run.h"

namespace tavik {

// Reads Tavik.cfg, the log and the target with the run's own statements, on
// the run's channels and at the run's locations, and prints plain lines
// about them.  Opens nothing for writing and locks the log shared, as a
// plain run does.  Ends with "ok" and status 0 when a run would succeed;
// when a step of the run would fail, with that step's report, raised by the
// same statement, and status 1.  Never holds for a key.
// `nameFile`, when given, writes the line after the report that names the
// file (see Run::nameFile).
[[noreturn]] void runCheck(Host& host, void (*nameFile)(Run&, ErrorCode) = nullptr);

}  // namespace tavik
