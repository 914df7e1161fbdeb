// What the console and process calls of the seam (Host, host.h) speak of.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavik {

// The two standard streams that a command-line answer writes to.
enum class Stream : std::uint8_t { output, error };

// The first half of every reported address on a host that has no load
// address to show.
inline constexpr std::uint16_t fixedCodeBase = 0x1F4A;

}  // namespace tavik
