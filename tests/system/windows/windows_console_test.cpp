// The key hold at a Windows console.  Wine gives a program whose standard
// input and output are a terminal a Windows console of its own, so these run
// tavik.exe on a fresh pty: both standard handles are then the console.
#include <string>
#include <thread>

#include "app/main_sequence.h"
#include "wine_harness.h"

namespace tavik::wintest {
namespace {

const char* const kPrompt = "Hit any key to return to system";

std::string compact(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

TEST(ConsoleKeyHold, ErrorAtTheConsoleWaitsForAKey) {
  TempDir dir;  // no Tavik.cfg
  ConsoleRun run(dir.path());
  ASSERT_TRUE(run.waitForText(kPrompt, 30s)) << show(run.text());
  EXPECT_NE(run.text().find(compact(report("File not found", openConfiguration))),
            std::string::npos)
      << show(run.text());
  // The report comes first, the prompt after it.
  EXPECT_LT(run.text().find("Filenotfound"), run.text().find(compact(kPrompt)));
  EXPECT_FALSE(run.waitForExit(1500ms)) << "ended without a key";
  run.type("x");
  ASSERT_TRUE(run.waitForExit(15s)) << "a key did not end the hold";
  EXPECT_EQ(run.exitCode(), 1);
}

TEST(ConsoleKeyHold, KeysTypedBeforeThePromptAreDiscarded) {
  TempDir dir;
  ConsoleRun run(dir.path());
  run.type("abc\r");
  ASSERT_TRUE(run.waitForText(kPrompt, 30s)) << show(run.text());
  EXPECT_FALSE(run.waitForExit(1500ms)) << "a key typed before the prompt ended the hold";
  run.type("x");
  ASSERT_TRUE(run.waitForExit(15s)) << "a key did not end the hold";
  EXPECT_EQ(run.exitCode(), 1);
}

TEST(ConsoleKeyHold, NormalEndAtTheConsoleHoldsNothing) {
  TempDir dir;
  writeFile(dir / "Tavik.cfg", "UPLOAD.LOG\r\nACK.TXT\r\n");
  writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\n");
  ConsoleRun run(dir.path());
  ASSERT_TRUE(run.waitForExit(30s)) << show(run.text());
  EXPECT_EQ(run.exitCode(), 0);
  EXPECT_EQ(run.text().find("Hit"), std::string::npos) << show(run.text());
  EXPECT_EQ(show(readFileIfAny(dir / "ACK.TXT").value_or("")), show(ackLine("JO", "DOE")));
}

}  // namespace
}  // namespace tavik::wintest

namespace tavik::wintest {
namespace {

// CON opens one way at a time; as a target it is the screen.
TEST(ConsoleDevice, ConAsTargetWritesTheLineToTheScreen) {
  TempDir dir;
  writeFile(dir / "Tavik.cfg", "UPLOAD.LOG\r\nCON\r\n");
  writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\n");
  ConsoleRun run(dir.path());
  ASSERT_TRUE(run.waitForExit(30s)) << show(run.text());
  EXPECT_EQ(run.exitCode(), 0) << show(run.text());
  EXPECT_NE(run.text().find(compact(ackLine("JO", "DOE"))), std::string::npos) << show(run.text());
  EXPECT_FALSE(fs::exists(dir / "CON"));
  EXPECT_FALSE(fs::exists(dir / "con"));
}

}  // namespace
}  // namespace tavik::wintest
