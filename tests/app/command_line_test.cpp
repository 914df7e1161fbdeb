#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/usage.h"
#include "host/memory_host.h"

namespace tavik {
namespace {

struct Case {
  std::vector<const char*> arguments;
  bool answered;
  bool version;
};

TEST(AnswerCommandLine, HelpAndVersionAloneAnswerEverythingElseRunsTheJob) {
  const Case cases[] = {
      {{"--help"}, true, false},
      {{"-h"}, true, false},
      {{"-?"}, true, false},
      {{"/?"}, true, false},
      {{"--version"}, true, true},
      {{}, false, false},
      {{"--help", "x"}, false, false},
      {{"x", "--version"}, false, false},
      {{"--HELP"}, false, false},
      {{"-help"}, false, false},
      {{""}, false, false},
      {{"--version="}, false, false},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    const auto status = answerCommandLine(host, c.arguments);
    const std::string first = c.arguments.empty() ? "(none)" : c.arguments[0];
    ASSERT_EQ(status.has_value(), c.answered) << first;
    if (!c.answered) {
      EXPECT_EQ(host.output(), "") << first;
      continue;
    }
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(host.output(), c.version ? versionText() : usageText()) << first;
    EXPECT_TRUE(host.calls().empty()) << "no file is touched";
  }
}

}  // namespace
}  // namespace tavik
