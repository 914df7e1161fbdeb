// tavik.exe under Wine against the native tavik on the same files: wherever
// the host's name mapping plays no part, the two give the same report, the
// same exit status and the same bytes in the target, byte for byte.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "wine_harness.h"

#ifndef TAVIK_SOURCE_DIR
#error "TAVIK_SOURCE_DIR names the source tree"
#endif

namespace tavik::wintest {
namespace {

struct Files {
  std::string config;
  std::optional<std::string> log;
  std::optional<std::string> target;
};

void lay(const fs::path& dir, const Files& files) {
  writeFile(dir / "Tavik.cfg", files.config);
  if (files.log) writeFile(dir / "UPLOAD.LOG", *files.log);
  if (files.target) writeFile(dir / "ACK.TXT", *files.target);
}

// Runs both programs on the same files and compares all they leave.
void expectSameOutcome(const Files& files, const std::string& what) {
  SCOPED_TRACE(what);
  TempDir nativeDir;
  TempDir windowsDir;
  lay(nativeDir.path(), files);
  lay(windowsDir.path(), files);
  const RunResult native = runProgram(nativeDir.path(), {options().native});
  const RunResult windows = runTavik(windowsDir.path());
  EXPECT_EQ(show(windows.out), show(native.out));
  EXPECT_EQ(windows.exitCode, native.exitCode) << windows;
  // After a report, both name the same file in the same role; the paths and
  // the causes are each system's own.
  EXPECT_EQ(windows.err.empty(), native.err.empty()) << windows;
  EXPECT_EQ(namingHead(windows.err), namingHead(native.err)) << windows;
  for (const char* name : {"ACK.TXT", "UPLOAD.LOG", "Tavik.cfg"}) {
    const auto got = readFileIfAny(windowsDir / name);
    const auto want = readFileIfAny(nativeDir / name);
    EXPECT_EQ(got.has_value(), want.has_value()) << name;
    if (got && want) {
      EXPECT_EQ(show(*got), show(*want)) << name;
    }
  }
  EXPECT_EQ(listDir(windowsDir.path()), listDir(nativeDir.path()));
}

class SameBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (options().native.empty()) GTEST_SKIP() << "no --native given";
  }
};

TEST_F(SameBytes, TheExample) {
  const fs::path example = fs::path(TAVIK_SOURCE_DIR) / "examples" / "basic";
  if (!fs::exists(example / "Tavik.cfg")) GTEST_SKIP() << "no " << example;
  Files files;
  files.config = *readFileIfAny(example / "Tavik.cfg");
  files.log = readFileIfAny(example / "UPLOAD.LOG");
  files.target = readFileIfAny(example / "ACK.TXT");
  expectSameOutcome(files, "examples/basic");
}

TEST_F(SameBytes, CommandLineAnswers) {
  for (const char* argument : {"--version", "--help", "-h", "--bogus", "extra"}) {
    SCOPED_TRACE(argument);
    TempDir nativeDir;
    TempDir windowsDir;
    const RunResult native = runProgram(nativeDir.path(), {options().native, argument});
    const RunResult windows = runWindows(windowsDir.path(), {options().tavik, argument});
    EXPECT_EQ(show(windows.out), show(native.out));
    if (windows.exitCode == 1) {
      // A run's report: the line after it names the same file.
      EXPECT_NE(namingHead(windows.err), "") << windows;
      EXPECT_EQ(namingHead(windows.err), namingHead(native.err)) << windows;
    } else {
      EXPECT_EQ(show(windows.err), show(native.err));
    }
    EXPECT_EQ(windows.exitCode, native.exitCode) << windows;
  }
}

// Random logs, targets and configurations from a fixed seed: items with
// quotes, commas, blanks and line ends in every place, end-of-file marks,
// NULs and bytes above 0x7F, targets with and without marks near their end.
TEST_F(SameBytes, RandomFiles) {
  std::mt19937 random(20261222);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string logBytes = "ABCjoe  ,,\"\"\r\n\t";
  auto randomLog = [&] {
    std::string log;
    // Up to three buffers' worth, so that reads cross block boundaries.
    const int length = pick(3) == 0 ? pick(1600) : pick(120);
    for (int i = 0; i < length; ++i) {
      const int kind = pick(40);
      if (kind == 0) {
        log.push_back('\x1a');
      } else if (kind == 1) {
        log.push_back('\0');
      } else if (kind == 2) {
        log.push_back('\xe9');
      } else {
        log.push_back(logBytes[static_cast<std::size_t>(pick(static_cast<int>(logBytes.size())))]);
      }
    }
    return log;
  };
  auto randomTarget = [&]() -> std::optional<std::string> {
    if (pick(3) == 0) return std::nullopt;
    std::string target(static_cast<std::size_t>(pick(700)), 'x');
    for (char& c : target) c = static_cast<char>('a' + pick(26));
    // Marks anywhere, and as often within the last 128 bytes.
    const int size = static_cast<int>(target.size());
    for (int marks = pick(3); marks > 0 && size > 0; --marks) {
      target[static_cast<std::size_t>(pick(size))] = '\x1a';
      target[static_cast<std::size_t>(size - 1 - pick(std::min(size, 140)))] = '\x1a';
    }
    return target;
  };
  const std::vector<std::string> configs = {
      "UPLOAD.LOG\r\nACK.TXT\r\n",    "upload.log\r\nack.txt", "UPLOAD.LOG\rACK.TXT\r",
      "UPLOAD.LOG\nACK.TXT\n",        "UPLOAD.LOG\r\n",        "UPLOAD.LOG\r\nACK.TXT\r\nMORE\r\n",
      "UPLOAD.LOG\r\nUPLOAD.LOG\r\n", "\r\nACK.TXT\r\n",       "UPLOAD.LOG\r\n\r\n",
      "NOSUCH.LOG\r\nACK.TXT\r\n",
  };
  for (int round = 0; round < 60; ++round) {
    Files files;
    files.config = round < 40 ? configs[0] : configs[static_cast<std::size_t>(round % 10)];
    files.log = pick(10) == 0 ? std::nullopt : std::optional<std::string>(randomLog());
    files.target = randomTarget();
    expectSameOutcome(files, "round " + std::to_string(round) + ": log \"" +
                                 show(files.log.value_or("(none)")) + "\", config \"" +
                                 show(files.config) + "\"");
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tavik::wintest
