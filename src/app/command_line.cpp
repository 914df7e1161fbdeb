#include "app/command_line.h"

#include "app/usage.h"

namespace tavik {

std::optional<int> answerCommandLine(Host& host, std::span<const char* const> arguments) {
  if (arguments.size() != 1) return std::nullopt;
  const std::string_view arg = arguments[0];
  std::string_view text;
  if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?") {
    text = usageText();
  } else if (arg == "--version") {
    text = versionText();
  } else {
    return std::nullopt;
  }
  for (char c : text) host.writeOutput(c);
  return 0;
}

}  // namespace tavik
