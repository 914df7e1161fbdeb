// A small, independent model of what a run does with a log and a target, used
// to predict tavik's output for generated input.  It follows the byte rules
// step by step and shares no code with the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::systest::model {

// What a scan of the log gives: the last pair, or the read that failed with
// "Input past end of file" ("read first name" / "read last name").
struct Scan {
  std::string first;
  std::string last;
  std::optional<std::string> failedStep;
};
Scan scanLog(std::string_view log);

// The target's content after the acknowledgement text was appended to `old`:
// the text starts at the first 0x1A among the last 128 bytes, or at the end,
// and a file that was written from a mark ends right after the new text.
std::string appendTo(std::string_view old, std::string_view text);

}  // namespace tavik::systest::model
