// The texts of `tavik --help`, `tavik --version` and of a usage error.
#pragma once

#include <string_view>

namespace tavik {

// A few lines saying what tavik reads, what it writes and its exit status,
// each ending in "\n".
std::string_view usageText();

// The two synopsis lines, for a command line that makes no sense.
std::string_view shortUsageText();

// "tavik " followed by the version and "\n".
std::string_view versionText();

}  // namespace tavik
