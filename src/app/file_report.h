// The line on standard error that follows a report and names the file: which
// of the three files it is, its name as written, the path it reaches on this
// host, and the cause in words.
#pragma once

#include "runtime/run.h"

namespace tavik {

// Writes that line for the file the run is working on (Run::fileRole and
// fileName); nothing before the run has one.  Raises nothing.
void nameFileAfterReport(Run& run, ErrorCode code);

// The cause in words of `code`, raised while the run works on its file: what
// the step that raised it said, what the error and the step tell, else the
// host's cause of the refusal it came from, else the error's own sense.
std::string causeOf(Run& run, ErrorCode code);

// " (PATH)" for a name as written, with the path it reaches on this host,
// or " (a device)"; "" when the name cannot be resolved.  `creating`: a
// missing file is spelled as it would be created.
std::string hostPathShown(Host& host, std::string_view name, bool creating);

}  // namespace tavik
