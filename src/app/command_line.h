// The command line.  The job itself takes no arguments; a sysop who asks for
// help or the version gets it without any file being opened.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "host/host.h"

namespace tavik {

// When the only argument is --help, -h, -?, /? or --version, writes the
// usage or the version to standard output and gives the exit status 0.
// Gives nothing for every other command line, which the job ignores.
std::optional<int> answerCommandLine(Host& host, std::span<const char* const> arguments);

}  // namespace tavik
