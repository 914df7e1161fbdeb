/*
 * Turns the argument words into one CommandLine value, then settles what must be done before a job
 * starts. parseCommandLine uses no Host: it hands a bad line back as Action::usageError with the
 * problem in words. answerCommandLine takes that value, prints or refuses or changes directory
 * through the Host, and gives an exit status when the process ends there. An empty result lets the
 * caller go on with the job in the directory reached.
 */
#include "app/command_line.h"

#include "app/record.h"
#include "app/usage.h"
#include "app/visible.h"

namespace tavik {

namespace {

struct Words {
  std::span<const char* const> all;
  std::size_t next = 0;
  bool more() const { return next < all.size(); }
  // Does not check the range: call more() first.
  std::string_view take() { return all[next++]; }
};

CommandLine usageError(std::string problem) {
  CommandLine line;
  line.action = Action::usageError;
  line.problem = std::move(problem);
  return line;
}

// Sets the action once; a second, different one is a usage error.
bool setAction(CommandLine& line, Action action) {
  // Action::run is the default and so stands for "not chosen yet". Giving the same option twice is
  // accepted.
  if (line.action != Action::run && line.action != action) return false;
  line.action = action;
  return true;
}

bool isHelp(std::string_view word) {
  return word == "--help" || word == "-h" || word == "-?";
}

}  // namespace

CommandLine parseCommandLine(std::span<const char* const> arguments) {
  CommandLine line;
  // "/?" alone has always asked for the help.
  if (arguments.size() == 1 && std::string_view(arguments[0]) == "/?") {
    line.action = Action::help;
    return line;
  }
  // Kept apart from line.action, so that help and version win wherever they stand among the words.
  // A usage error found in the loop still comes first: "--help --bogus" is an error.
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  std::vector<std::string_view> operands;
  Words words{arguments};
  while (words.more()) {
    const std::string_view word = words.take();
    // The empty test must precede word[0], which an empty view does not have. A lone "-" is no
    // operand and ends as an unknown option.
    if (optionsEnded || word.empty() || word[0] != '-') {
      operands.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (isHelp(word)) {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else if (word == "-C" || word == "--directory") {
      if (!words.more()) return usageError("option " + std::string(word) + " needs a directory");
      // The next word is taken whatever it looks like, even when it starts with '-'.
      line.directories.emplace_back(words.take());
    } else if (word.starts_with("-C")) {
      // The bare "-C" was matched above, so something follows here: "-C/tmp" gives "/tmp".
      line.directories.emplace_back(word.substr(2));
    } else if (word.starts_with("--directory=")) {
      line.directories.emplace_back(word.substr(12));
    } else if (word == "--record" || word == "--check") {
      const Action action = word == "--record" ? Action::record : Action::check;
      if (!setAction(line, action)) return usageError("--record and --check exclude each other");
    } else {
      return usageError("unknown option '" + std::string(word) + "'");
    }
  }
  // Help and version skip the operand counts below. For a plain run the operands are simply
  // dropped.
  if (help)
    line.action = Action::help;
  else if (version)
    line.action = Action::version;
  else if (line.action == Action::record) {
    if (operands.empty() || operands.size() > 2)
      return usageError("--record takes a first name and at most a last name");
    line.first = operands[0];
    if (operands.size() == 2) line.last = operands[1];
  } else if (line.action == Action::check && !operands.empty()) {
    return usageError("--check takes no names");
  }
  // Catches -C "" and "--directory=" alike, under help and version too.
  for (const std::string& dir : line.directories) {
    if (dir.empty()) return usageError("option -C needs a directory");
  }
  return line;
}

std::optional<int> answerCommandLine(Host& host, const CommandLine& line) {
  switch (line.action) {
    case Action::help:
      return host.writeText(Stream::output, usageText()) ? 0 : 1;
    case Action::version:
      return host.writeText(Stream::output, versionText()) ? 0 : 1;
    case Action::usageError:
      host.writeText(Stream::error, "tavik: " + line.problem + "\n");
      host.writeText(Stream::error, shortUsageText());
      return exitUsage;
    case Action::record:
      // Both names are judged before the directory changes, so a refused name leaves the current
      // directory as it was.
      for (const std::string* name : {&line.first, &line.last}) {
        if (const auto why = recordRefusal(*name)) {
          host.writeText(Stream::error, "tavik: --record: cannot record the name \"" +
                                            visibleBytes(*name, 40) + "\": " + std::string(*why) +
                                            "\n");
          return exitUsage;
        }
      }
      break;
    case Action::run:
    case Action::check:
      break;
  }
  // Stops at the first directory that fails; changes already made by earlier ones stay in effect.
  for (const std::string& dir : line.directories) {
    const Fault f = host.changeDirectory(dir);
    if (f == Fault::none) continue;
    // The host's own words tell a file from a missing directory where it
    // can (a file says it is not a directory).
    std::string why = f == Fault::notFound ? "" : host.refusalCause();
    if (why.empty()) {
      why = f == Fault::notFound || f == Fault::pathNotFound ? "no such directory"
            : f == Fault::accessDenied                       ? "permission denied"
                                                             : "cannot enter it";
    }
    host.writeText(Stream::error, "tavik: -C " + dir + ": " + why + "\n");
    return exitUsage;
  }
  return std::nullopt;
}

}  // namespace tavik
