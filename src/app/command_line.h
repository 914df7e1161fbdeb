// The command line.  A plain run takes no arguments: words that do not start
// with '-' are ignored, as they always were.  Options ask for help, the
// version, another directory, recording the uploader before the run, or a
// check of what a run would do.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace tavik {

enum class Action : std::uint8_t { run, record, check, help, version, usageError };

struct CommandLine {
  Action action = Action::run;
  // -C DIR, in the order given: each is taken from the one before, as in
  // make, git and tar.
  std::vector<std::string> directories;
  // --record FIRST [LAST]; LAST is empty when not given.
  std::string first;
  std::string last;
  // For a usage error: what is wrong, in a few words.
  std::string problem;
};

// Sorts the words after the program's name.  Never fails: a command line
// that makes no sense is Action::usageError with its problem.
CommandLine parseCommandLine(std::span<const char* const> arguments);

// Does what the command line asks before any file is opened: the help, the
// version, a usage error (standard error, status 2), a refused name for
// --record (standard error, status 2), and the changes of directory.  Gives
// the exit status when the process ends there, nothing when the job (run,
// record or check) is to follow.  Help and version give 1 when their text
// cannot be written.
std::optional<int> answerCommandLine(Host& host, const CommandLine& line);

// The exit status of a command line that makes no sense.
inline constexpr int exitUsage = 2;

}  // namespace tavik
