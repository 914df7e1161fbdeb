// File names: device names and the resolution of a name into the full,
// upper-case, 8.3 name that identifies a disk file.
#pragma once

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

}  // namespace tavik
