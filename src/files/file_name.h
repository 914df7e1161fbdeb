// File names: device names and the resolution of a name into the full,
// upper-case, 8.3 name that identifies a disk file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "files/channel.h"
#include "host/file_system.h"

namespace tavik {

inline constexpr std::size_t maxResolvedLength = 129;

// The device a name of the form "XXXX:..." designates, if any.
enum class DeviceName : std::uint8_t { none, kybd, scrn, cons, com1, com2, lpt1, lpt2, lpt3, pipe };

DeviceName deviceNameOf(std::string_view name);

// Resolves a non-empty name against the host's current drive and directory.
// Raises 64 "Bad file name" for a name the rules reject and 68 "Device
// unavailable" when the drive's current directory is needed but cannot be
// read.
ResolvedName resolveFileName(FileSystem& host, std::string_view name);

// Which rule a name breaks.
enum class NameFault : std::uint8_t {
  none,
  noCurrentDirectory,  // a relative name, and the drive's current directory cannot be had
  aboveRoot,           // ".." above the root
  leadingDot,          // a part that starts with a dot
  rejectedByte,        // a byte no DOS name holds (`byte`)
  longPartWithDot,     // more than 8 bytes before a dot of the part's own
  twoDots,             // two dots in one part
  wildcard,            // '*' or '?' in the last part
  tooLong,             // longer than maxResolvedLength in all (`length`)
};

// Why a name cannot be resolved: the error a resolution raises, the rule,
// and the part of the name (a view into it) that breaks it.
struct NameRefusal {
  std::uint8_t error = 0;
  NameFault reason = NameFault::none;
  unsigned char byte = 0;
  std::string_view part;
  std::size_t length = 0;
};

// The same resolution without the raise: nothing, and the refusal, for a
// name that resolveFileName raises on.
std::optional<ResolvedName> resolveFileName(FileSystem& host, std::string_view name,
                                            NameRefusal& refusal);

}  // namespace tavik
