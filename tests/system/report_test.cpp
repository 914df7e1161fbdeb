// The error report's layout, its locations and the exit status.
#include <set>

#include "harness.h"

namespace tavik::systest {
namespace {

TEST(Report, MissingConfigGivesTheExactReportAndCreatesNothing) {
  TempDir dir;
  RunResult run = runTavik(dir.path());
  EXPECT_EQ(run.exitCode, 1) << run;
  expectNamingLine(run, "Tavik.cfg", "Tavik.cfg", dir / "Tavik.cfg", "no such file");
  auto report = parseReport(run.out);
  ASSERT_TRUE(report) << run;
  // Byte for byte: CR LF, message, four blanks between TAVIK and "at", the
  // address, CR LF.
  EXPECT_EQ(run.out, "\r\nFile not found in module TAVIK    at address " + report->codeBase + ":" +
                         report->location + "\r\n");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
}

TEST(Report, NormalEndPrintsNothingAndExitsZero) {
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\n");
  expectSuccess(runTavik(dir.path()));
  EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine("JO", "DOE"));
}

TEST(Report, ParserRejectsMalformedReports) {
  // The checks below rely on this parser refusing near misses.
  const std::string good = "\r\nFile not found in module TAVIK    at address 1A2B:00C0\r\n";
  ASSERT_TRUE(parseReport(good));
  for (const std::string bad : {
           "File not found in module TAVIK    at address 1A2B:00C0\r\n",
           "\r\nFile not found in module TAVIK   at address 1A2B:00C0\r\n",
           "\r\nFile not found in module TAVIK    at address 1a2b:00C0\r\n",
           "\r\nFile not found in module TAVIK    at address 1A2B:0C0\r\n",
           "\r\nFile not found in module TAVIK    at address 1A2B-00C0\r\n",
           "\r\nFile not found in module TAVIK    at address 1A2B:00C0\n",
           "\r\nFile not found in module TAVIK    at address 1A2B:00C0\r\n\r\n",
           "\r\n in module TAVIK    at address 1A2B:00C0\r\n",
       }) {
    EXPECT_FALSE(parseReport(bad)) << show(bad);
  }
}

// Every failing step shows its own fixed location; the code base is the same
// in every report, and a step shows the same location in every run.
TEST(Report, EachFailingStepHasItsOwnFixedLocation) {
  std::set<std::string> codeBases;
  std::map<std::string, std::string> stepOf;  // location -> step
  for (const auto& step : calibratedSteps()) {
    std::string location = stepLocation(step);
    auto [it, fresh] = stepOf.emplace(location, step);
    EXPECT_TRUE(fresh) << step << " and " << it->second << " share the location " << location;
  }

  // Runs repeated from scratch give the same address, and other errors of the
  // same step the same location.
  struct Again {
    std::string step;
    std::string message;
    std::optional<std::string> config;
    std::string log;
  };
  const std::vector<Again> again = {
      {"open config", "File not found", std::nullopt, ""},
      {"open config", "File not found", std::nullopt, ""},
      {"open log", "Bad file name or number", "\r\nACK.TXT\r\n", "A,B\r\n"},
      {"open log", "Bad file name", "UP|LOAD.LOG\r\nACK.TXT\r\n", "A,B\r\n"},
      {"open target", "Bad file name or number", "UPLOAD.LOG\r\n\r\n", "A,B\r\n"},
      {"open target", "Bad file name", "UPLOAD.LOG\r\nA<CK.TXT\r\n", "A,B\r\n"},
      {"read last name", "Input past end of file", "UPLOAD.LOG\r\nACK.TXT\r\n", "A,B,C\r\n"},
  };
  for (const auto& a : again) {
    TempDir dir;
    if (a.config) writeFile(dir / "Tavik.cfg", *a.config);
    writeFile(dir / "UPLOAD.LOG", a.log);
    RunResult run = runTavik(dir.path());
    Report report = expectFailure(run, a.message);
    codeBases.insert(report.codeBase);
    EXPECT_EQ(report.location, stepLocation(a.step)) << a.step << ": " << run;
  }
  EXPECT_EQ(codeBases.size(), 1u);
}

// A line of any length goes to a disk file in one write, at the end of the
// run: with a file size limit of 0 every write to the target is refused, and
// whichever piece outgrows the buffer, the report is the normal end's, with
// nothing left in the file.  A character device takes the line a byte at a
// time, and its first refusal comes in the first piece.
TEST(Report, ALineOfAnyLengthFailsWholeAtTheEnd) {
  TAVIK_NATIVE_ONLY();
  struct Row {
    std::string piece;
    size_t first, last;
  };
  const std::vector<Row> rows = {
      {"first name", 600, 1},
      {"first name", 500, 0},
      {"space", 499, 1},
      {"last name", 1, 600},
      {"thanks", 1, 490},
      {"first name again", 100, 300},
      {"period and line end", 200, 73},
      {"short line", 2, 3},
  };
  for (const auto& row : rows) {
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG",
              std::string(row.first, 'F') + "," + std::string(row.last, 'L') + "\r\n");
    RunOptions how;
    how.fileSizeLimit = 0;
    RunResult run = runTavik(dir.path(), how);
    SCOPED_TRACE(row.piece + " " + std::to_string(row.first) + "+" + std::to_string(row.last));
    Report report = expectFailure(run, "Disk full");
    EXPECT_EQ(readFileIfAny(dir / "ACK.TXT"), "");
    EXPECT_EQ(report.location, stepLocation("normal end"));
  }
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "/dev/full");
  writeFile(dir / "UPLOAD.LOG", "A,B\r\n");
  Report report = expectFailure(runTavik(dir.path()), "Device I/O error");
  for (const auto& step : calibratedSteps()) {
    EXPECT_NE(report.location, stepLocation(step)) << step;
  }
}

}  // namespace
}  // namespace tavik::systest
