/*
 * Checks the command line in two stages: first the parse of words into an action, directories,
 * names or a problem text, then the answer given to that parse on a host held in memory. The parse
 * tests are tables, one row per command line, and touch no host. The answer tests feed real parse
 * results through a small helper, so they depend on both stages. They compare the returned status,
 * both output streams and the host's record of calls, which stays empty where the run must end
 * before touching a file.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/usage.h"
#include "host/memory_host.h"

namespace tavik {
namespace {

// Fields a row leaves out are expected to be empty, so a plain run with words also checks that
// those words are not kept as names.
struct ParseCase {
  std::vector<const char*> words;
  Action action;
  std::vector<std::string> directories = {};
  std::string first = "";
  std::string last = "";
};

// Words that do not start with '-' leave the plain run as it always was;
// options are sorted out wherever they stand.
TEST(ParseCommandLine, ActionsDirectoriesAndNames) {
  // "/?" asks for help only as the sole word; with "x" beside it, it is an ordinary word. A
  // directory may be attached or separate: "-C/srv -C bbs --record Jo" gives {"/srv", "bbs"},
  // first "Jo" and an empty last name. After "--", words starting with '-' are names.
  const ParseCase cases[] = {
      {{}, Action::run},
      {{"x", "y z", ""}, Action::run},
      {{"/?"}, Action::help},
      {{"/?", "x"}, Action::run},
      {{"--help"}, Action::help},
      {{"-h"}, Action::help},
      {{"-?"}, Action::help},
      {{"x", "--help"}, Action::help},
      {{"--help", "--version"}, Action::help},
      {{"--version"}, Action::version},
      {{"--version", "x"}, Action::version},
      {{"-C", "/srv/bbs"}, Action::run, {"/srv/bbs"}},
      {{"-C/srv", "-C", "bbs", "--record", "Jo"}, Action::record, {"/srv", "bbs"}, "Jo"},
      {{"--directory", "d", "x"}, Action::run, {"d"}},
      {{"--directory=/srv", "--check"}, Action::check, {"/srv"}},
      {{"--check"}, Action::check},
      {{"--record", "Jo", "Doe"}, Action::record, {}, "Jo", "Doe"},
      {{"--record", "Madonna"}, Action::record, {}, "Madonna", ""},
      {{"Jo", "--record", "Doe"}, Action::record, {}, "Jo", "Doe"},
      {{"--record", "--", "-Jo", "--Doe"}, Action::record, {}, "-Jo", "--Doe"},
      {{"--record", "", ""}, Action::record, {}, "", ""},
      {{"--record", "--record", "A"}, Action::record, {}, "A"},
  };
  for (const ParseCase& c : cases) {
    const CommandLine line = parseCommandLine(c.words);
    std::string shown;
    for (const char* w : c.words) shown += std::string("[") + w + "]";
    // The problem text is printed too, so a row wrongly taken as a usage error shows its reason.
    EXPECT_EQ(line.action, c.action) << shown << " " << line.problem;
    EXPECT_EQ(line.directories, c.directories) << shown;
    EXPECT_EQ(line.first, c.first) << shown;
    EXPECT_EQ(line.last, c.last) << shown;
  }
}

TEST(ParseCommandLine, UsageErrorsSayWhat) {
  // An unknown option wins over a later --help. Option names are case-sensitive, and an empty
  // directory counts as a missing one.
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{"-V"}, "unknown option '-V'"},
      {{"--verison"}, "unknown option '--verison'"},
      {{"-"}, "unknown option '-'"},
      {{"x", "-H"}, "unknown option '-H'"},
      {{"--HELP"}, "unknown option '--HELP'"},
      {{"--version="}, "unknown option '--version='"},
      {{"-V", "--help"}, "unknown option '-V'"},
      {{"-C"}, "option -C needs a directory"},
      {{"-C", ""}, "option -C needs a directory"},
      {{"--directory="}, "option -C needs a directory"},
      {{"--record"}, "--record takes a first name and at most a last name"},
      {{"--record", "A", "B", "C"}, "--record takes a first name and at most a last name"},
      {{"--record", "A", "--check"}, "--record and --check exclude each other"},
      {{"--check", "UPLOAD.LOG"}, "--check takes no names"},
  };
  for (const auto& [words, problem] : cases) {
    const CommandLine line = parseCommandLine(words);
    // Each row needs at least one word, since words[0] labels a failure.
    EXPECT_EQ(line.action, Action::usageError) << words[0];
    EXPECT_EQ(line.problem, problem) << words[0];
  }
}

CommandLine parsed(std::vector<const char*> words) {
  return parseCommandLine(words);
}

TEST(AnswerCommandLine, HelpAndVersionOnStandardOutputAndNothingOpened) {
  for (const auto& [words, text] :
       {std::pair{std::vector<const char*>{"--help"}, usageText()},
        std::pair{std::vector<const char*>{"/?"}, usageText()},
        std::pair{std::vector<const char*>{"--version"}, versionText()}}) {
    // A new host for each row keeps one row's output out of the next comparison.
    MemoryHost host;
    EXPECT_EQ(answerCommandLine(host, parsed(words)), 0);
    EXPECT_EQ(host.output(), text);
    EXPECT_EQ(host.errorOutput(), "");
    EXPECT_TRUE(host.calls().empty());

    MemoryHost full;
    full.refuseTextWrites();
    EXPECT_EQ(answerCommandLine(full, parsed(words)), 1) << "a write error is a failure";
  }
}

TEST(AnswerCommandLine, UsageErrorOnStandardErrorWithStatusTwo) {
  MemoryHost host;
  host.addHostDirectory("d");
  // The directory exists and -C is well formed, so only the later -V can keep the change from
  // happening.
  EXPECT_EQ(answerCommandLine(host, parsed({"-C", "d", "-V"})), exitUsage);
  EXPECT_EQ(host.errorOutput(), "tavik: unknown option '-V'\n" + std::string(shortUsageText()));
  EXPECT_EQ(host.output(), "");
  EXPECT_EQ(host.changedTo(), "") << "nothing is done for a line that makes no sense";
  EXPECT_TRUE(host.calls().empty());
}

TEST(AnswerCommandLine, RefusedNameEndsBeforeAnyFile) {
  MemoryHost host;
  // The carriage return in the name must appear in the message as the two characters \r, not as
  // the raw byte.
  EXPECT_EQ(answerCommandLine(host, parsed({"--record", "Jo", "Do\re"})), exitUsage);
  EXPECT_EQ(host.errorOutput(),
            "tavik: --record: cannot record the name \"Do\\re\": a name may not hold a CR, LF, "
            "NUL or 0x1A byte\n");
  EXPECT_TRUE(host.calls().empty());
}

TEST(AnswerCommandLine, ChangesDirectoryInOrderOrSaysWhyNot) {
  MemoryHost host;
  host.addHostDirectory("/srv");
  host.addHostDirectory("bbs");
  // No status means the run goes on, unlike the cases above, which end it with a number.
  EXPECT_EQ(answerCommandLine(host, parsed({"-C", "/srv", "-C", "bbs"})), std::nullopt);
  EXPECT_EQ(host.changedTo(), "bbs");

  MemoryHost missing;
  EXPECT_EQ(answerCommandLine(missing, parsed({"-C", "/nowhere"})), exitUsage);
  EXPECT_EQ(missing.errorOutput(), "tavik: -C /nowhere: no such directory\n");
  EXPECT_TRUE(missing.calls().empty());
}

}  // namespace
}  // namespace tavik
