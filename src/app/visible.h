// Bytes shown so that a sysop sees every one of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik {

// Printable ASCII as it is, but for '\\' and '"', which get a backslash; CR,
// LF, tab and NUL as \r, \n, \t and \0; every other byte as \xNN.  After
// `limit` bytes the rest is left out and "..." follows.
std::string visibleBytes(std::string_view bytes, std::size_t limit);

// One byte as visibleBytes shows it, in up to 4 characters; gives how many.
std::size_t visibleByte(unsigned char b, char (&shown)[4]);

}  // namespace tavik
