// The run's facts that the main sequence and --check share: the channels a
// run opens, and the layout of the line it appends.  Where an Append open
// starts writing is the file layer's rule (appendWindow, files.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik {

// The channels of a run: the configuration, the log, the target, and the
// log again, for appending, under --record.  --check reads the log a second
// time as its bytes lie in the file, on rawLogChannel: a check records
// nothing, so it takes the number --record would.
inline constexpr int configChannel = 1;
inline constexpr int logChannel = 2;
inline constexpr int targetChannel = 3;
inline constexpr int recordChannel = 4;
inline constexpr int rawLogChannel = recordChannel;

// The acknowledgement line, in the order it is printed:
//   uploadedBy FIRST ' ' LAST thanksFor FIRST, padding spaces, period
// and the line end (CR LF).
namespace acknowledgement {

inline constexpr std::string_view uploadedBy = " Uploaded by ";
inline constexpr std::string_view thanksFor = "..Thanks for the upload, ";
inline constexpr std::string_view period = ".";

// The spaces before the period, which stands at byte 81 when the names
// leave room for it: none when the count is 0 or less.  The lengths are up
// to 32,766 bytes each, so 32 bits hold the sum without wrapping.
constexpr std::int32_t padding(std::size_t firstLength, std::size_t lastLength) {
  const auto first = static_cast<std::int32_t>(firstLength);
  const auto last = static_cast<std::int32_t>(lastLength);
  return 41 - first - (last + first);
}

// The whole line as a run prints it, without the line end.
std::string text(std::string_view first, std::string_view last);

}  // namespace acknowledgement

}  // namespace tavik
