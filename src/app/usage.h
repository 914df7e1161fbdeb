// The texts of `tavik --help` and `tavik --version`.
#pragma once

#include <string_view>

namespace tavik {

// A few lines saying what tavik reads, what it writes and its exit status,
// each ending in "\n".
std::string_view usageText();

// "tavik " followed by the version and "\n".
std::string_view versionText();

}  // namespace tavik
