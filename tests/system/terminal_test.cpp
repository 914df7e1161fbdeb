// The console and terminals: the key hold after an error, under a real pty,
// and a terminal named as the target.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "harness.h"

namespace tavik::systest {
namespace {

const std::string kPrompt = "\r\nHit any key to return to system";

// Compares the input, output and local flags and the two control characters that govern
// non-canonical reads; c_cflag and the line speeds are left out, so a change there goes unnoticed.
bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(KeyHold, ErrorAtTheConsoleWaitsForANewKey) {
  TAVIK_NATIVE_ONLY();
  struct Row {
    std::string what;
    bool echo;
    std::string typeAhead;
    bool diskFull;  // else Tavik.cfg is missing
  };
  // Echo is on in the first row so that an echoed key would show between the prompt and the final
  // line end. It is off where keys are typed ahead, since their echo would land on the screen and
  // spoil the report that parseReport must take whole.
  const std::vector<Row> rows = {
      {"key typed at the prompt is not echoed", true, "", false},
      {"keys typed before the prompt are discarded", false, "abc\x1b", false},
      {"disk full at the normal end holds too", true, "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    PtySession::Setup setup;
    setup.echo = row.echo;
    if (row.diskFull) {
      writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
      writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
      setup.fileSizeLimit = 10;
    }
    PtySession tty(dir.path(), setup);
    tty.type(row.typeAhead);
    ASSERT_TRUE(tty.waitForScreenEnding(kPrompt, 5s)) << show(tty.screen());
    ASSERT_TRUE(tty.waitForRawMode(5s)) << "line editing still on at the prompt";
    // The pause comes after raw mode is seen, so a run that took the typed-ahead keys as its
    // answer has time to end and be caught by the next check.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(tty.running()) << "ended without a new key";
    tty.finish(10s, 'k');

    EXPECT_EQ(tty.exitCode(), 1);
    EXPECT_TRUE(isNamingLine(tty.err())) << show(tty.err());
    const std::string tail = kPrompt + "\r\n";
    ASSERT_TRUE(tty.screen().ends_with(tail)) << show(tty.screen());
    // The prompt's own leading CR LF goes with the tail, which leaves just the report: the parser
    // refuses even one extra line end.
    auto report = parseReport(tty.screen().substr(0, tty.screen().size() - tail.size()));
    ASSERT_TRUE(report) << show(tty.screen());
    EXPECT_EQ(report->message, row.diskFull ? "Disk full" : "File not found");
    EXPECT_TRUE(sameModes(tty.currentModes(), tty.initialModes())) << "terminal not put back";
  }
}

// Only an error with both standard streams at the console holds.
TEST(KeyHold, NoHoldWithoutTheConsoleOrWithoutAnError) {
  TAVIK_NATIVE_ONLY();
  struct Row {
    std::string what;
    bool ptyStdin, ptyStdout, stdoutNull, fails;
  };
  const std::vector<Row> rows = {
      {"stdout redirected", true, false, false, true},
      {"stdout to the null device", true, false, true, true},
      {"stdin from /dev/null", false, true, false, true},
      {"normal end at the console", true, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    if (!row.fails) {
      writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
      writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
    }
    PtySession tty(dir.path(), {.ptyStdin = row.ptyStdin,
                                .ptyStdout = row.ptyStdout,
                                .echo = true,
                                .fileSizeLimit = std::nullopt,
                                .stdoutNull = row.stdoutNull});
    // No key is supplied here, so a run that wrongly held would have nothing to release it.
    tty.finish(5s, std::nullopt);
    EXPECT_EQ(isNamingLine(tty.err()), row.fails) << show(tty.err());
    if (!row.fails) {
      EXPECT_EQ(tty.exitCode(), 0);
      EXPECT_EQ(tty.screen(), "");
      EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine("Joe", "Smith"));
      continue;
    }
    EXPECT_EQ(tty.exitCode(), 1);
    if (row.stdoutNull) {
      EXPECT_EQ(tty.screen(), "");
      continue;
    }
    // The whole output goes to the parser, so a prompt after the report would fail the test as
    // well.
    auto report = parseReport(tty.screen());
    ASSERT_TRUE(report) << show(tty.screen());
    EXPECT_EQ(report->message, "File not found");
  }
}

// A terminal as the target gets the bytes unprocessed (no LF to CR LF), and
// its modes are put back afterwards.
TEST(TerminalTarget, LineReachesTheTerminalUnchanged) {
  TAVIK_NATIVE_ONLY();
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slaveName = ::ptsname(master);
  // This descriptor stays open across the run: it keeps the slave side from being closed for good
  // when the program closes its own, and the modes are read through it afterwards.
  int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios modes{};
  ::tcgetattr(slave, &modes);
  // Output processing is switched on so that a plain write would turn each LF into CR LF and be
  // noticed. The modes are then read back, so the later comparison uses what the terminal really
  // accepted.
  modes.c_oflag |= OPOST | ONLCR;
  ::tcsetattr(slave, TCSANOW, &modes);
  ::tcgetattr(slave, &modes);

  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", slaveName);
  writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
  expectSuccess(runTavik(dir.path()));

  std::string screen;
  char buf[512];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // The master does not block, so an empty read waits 10 ms and tries again, about half a second
  // in all. Each read asks for up to 512 bytes, so surplus bytes that are ready are taken too and
  // fail the comparison.
  for (int i = 0; i < 50 && screen.size() < 83; ++i) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      screen.append(buf, static_cast<size_t>(n));
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_EQ(show(screen), show(ackLine("Joe", "Smith")));
  termios after{};
  ::tcgetattr(slave, &after);
  EXPECT_TRUE(sameModes(after, modes)) << "terminal modes not put back";
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace tavik::systest
