// What a run asks of the operating system, seen through strace: block sizes
// of reads and writes on the log and the target.
#include <unistd.h>

#include <regex>
#include <sstream>

#include "harness.h"

namespace tavik::systest {
namespace {

struct Call {
  std::string name;
  int fd;
  long asked;   // the count argument of read/write
  long result;  // bytes moved
};

// The reads and writes made on the descriptor most recently opened as `file`.
std::vector<Call> callsOn(const std::string& trace, const std::string& file) {
  static const std::regex open(R"re(openat\([^,]+, "([^"]*)", [^)]*\)\s+= (\d+))re");
  static const std::regex io(
      R"(^(?:\d+\s+)?(read|write|pwrite64|writev)\((\d+), .*, (\d+)\)\s+= (-?\d+))");
  static const std::regex close(R"(^(?:\d+\s+)?close\((\d+)\))");
  std::vector<Call> calls;
  int fd = -1;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, open)) {
      std::string path = m[1];
      if (path == file || path.ends_with("/" + file)) fd = std::stoi(m[2]);
    } else if (std::regex_search(line, m, io) && std::stoi(m[2]) == fd) {
      calls.push_back({m[1], fd, std::stol(m[3]), std::stol(m[4])});
    } else if (std::regex_search(line, m, close) && std::stoi(m[1]) == fd) {
      fd = -1;
    }
  }
  return calls;
}

class SystemCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underLauncher()) GTEST_SKIP() << "native only";
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  }
  // Runs tavik under strace; the trace stays outside the run's directory.
  std::string traced(const fs::path& dir) {
    std::string out = (traceDir_ / "trace").string();
    RunOptions how;
    how.prefix = {"/usr/bin/strace",
                  "-f",
                  "-qq",
                  "-s",
                  "0",
                  "-o",
                  out,
                  "-e",
                  "trace=openat,read,write,pwrite64,writev,close"};
    RunResult run = runTavik(dir, how);
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out, "");
    return readFile(out);
  }
  TempDir traceDir_;
};

// The line stays in the 512-byte buffer and reaches the file when it is full
// and at the end: one write for a line of up to 512 bytes.
TEST_F(SystemCalls, TargetWrittenInBlocksOf512) {
  struct Row {
    size_t first, last;
    std::vector<long> writes;
  };
  const std::vector<Row> rows = {
      {3, 5, {83}}, {200, 70, {512}}, {200, 71, {512, 1}}, {600, 400, {512, 512, 512, 106}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.first) + "+" + std::to_string(row.last));
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    std::string first(row.first, 'f'), last(row.last, 'l');
    writeFile(dir / "UPLOAD.LOG", first + "," + last + "\r\n");
    std::string trace = traced(dir.path());
    std::vector<long> writes;
    for (const auto& call : callsOn(trace, "ACK.TXT"))
      if (call.name != "read") writes.push_back(call.asked);
    EXPECT_EQ(writes, row.writes);
    EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine(first, last));
  }
}

// Append reads no more than the last 128 bytes of a target, however long, and
// the log is read in blocks of 512.
TEST_F(SystemCalls, ReadsOnlyWhatTheyNeed) {
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  std::string log;
  for (int i = 0; i < 300; ++i) log += "Joe,Smith\r\n";
  writeFile(dir / "UPLOAD.LOG", log);
  std::string old(100000, 'x');
  old += "\r\n";
  writeFile(dir / "ACK.TXT", old);
  std::string trace = traced(dir.path());

  long targetBytes = 0;
  for (const auto& call : callsOn(trace, "ACK.TXT"))
    if (call.name == "read") targetBytes += call.result;
  EXPECT_LE(targetBytes, 128);

  long logBytes = 0;
  for (const auto& call : callsOn(trace, "UPLOAD.LOG")) {
    EXPECT_EQ(call.name, "read");
    EXPECT_EQ(call.asked, 512);
    logBytes += call.result;
  }
  EXPECT_EQ(logBytes, static_cast<long>(log.size()));
  EXPECT_EQ(readFile(dir / "ACK.TXT"), old + ackLine("Joe", "Smith"));
}

}  // namespace
}  // namespace tavik::systest
