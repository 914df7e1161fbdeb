// Every failure the host can report, injected at every call of a whole run
// that can meet it: the report, the exit status, the handles left, and the
// bytes that reached the target.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "common/raise.h"
#include "expected_report.h"
#include "host/memory_host.h"

namespace tavik {
namespace {

using Call = MemoryHost::Call;
using Injection = MemoryHost::Injection;

constexpr char cfg[] = "C:\\BBS\\TAVIK.CFG";
constexpr char logFile[] = "C:\\BBS\\UPLOAD.LOG";
constexpr char ack[] = "C:\\BBS\\ACK.TXT";

Injection inj(Call call, Fault fault, std::string name, int nth = 1,
              std::optional<std::size_t> count = std::nullopt) {
  return {call, fault, std::move(name), nth, count};
}

struct Report {
  std::string message;
  StepLocation step;
};

std::string reportText(const Report& r) {
  return expectedReport(r.message, r.step);
}

const std::string config = "UPLOAD.LOG\r\nACK.TXT\r\n";
// The reader's blocks are 512 bytes: the blanks put a block boundary inside
// each item read, so that a refused read can hit each read of the scan.
const std::string uploadLog = std::string(600, ' ') + "JO," + std::string(600, ' ') + "DOE\r\n";
const std::string line =
    " Uploaded by JO DOE..Thanks for the upload, JO" + std::string(34, ' ') + ".\r\n";
// Names long enough that the line fills the 512-byte buffer during the last
// name.
const std::string longFirst(300, 'F');
const std::string longLast(300, 'L');
const std::string longLog = longFirst + "," + longLast + "\r\n";
const std::string longLine = " Uploaded by " + longFirst + " " + longLast +
                             "..Thanks for the upload, " + longFirst + ".\r\n";

// The target as it stands before the run; `device` is a character device
// (which takes one byte per write and is never positioned).
enum class Target { plain, missing, marked, device };

std::string before(Target t) {
  switch (t) {
    case Target::plain:
      return "old line\r\n";
    case Target::marked: {
      // 200 bytes, end-of-file marks at 100 and 190.
      std::string s(200, 'o');
      s[100] = s[190] = '\x1A';
      return s;
    }
    case Target::missing:
    case Target::device:
      break;
  }
  return "";
}

// The target once `text` has been written at the start position: a target
// with marks is cut at the first one before anything is written.
std::string written(Target t, const std::string& text) {
  if (t != Target::marked) return before(t) + text;
  return before(t).substr(0, 100) + text;
}

// What each fault becomes on a given kind of call.  Columns follow
// `faults`; 0 is a call the run gets past, -1 a fault this call never
// reports.
constexpr std::array faults = {
    Fault::sharing,       Fault::notFound,   Fault::pathNotFound, Fault::accessDenied,
    Fault::directoryFull, Fault::noSpace,    Fault::other,        Fault::writeProtected,
    Fault::unknownUnit,   Fault::outOfPaper, Fault::writeFault,   Fault::deviceNotReady,
    Fault::driveNotReady, Fault::badMedia,   Fault::hardware,
};
constexpr const char* faultNames[] = {
    "sharing",    "notFound",       "pathNotFound",   "accessDenied", "directoryFull",
    "noSpace",    "other",          "writeProtected", "unknownUnit",  "outOfPaper",
    "writeFault", "deviceNotReady", "driveNotReady",  "badMedia",     "hardware",
};
using Column = std::array<int, faults.size()>;

// Hardware failures take their own row whatever the call.
constexpr Column column(std::array<int, 7> software) {
  constexpr std::array<int, 8> hardware = {70, 68, 27, 25, 24, 71, 72, 57};
  Column c{};
  for (std::size_t i = 0; i < software.size(); ++i) c[i] = software[i];
  for (std::size_t i = 0; i < hardware.size(); ++i) c[software.size() + i] = hardware[i];
  return c;
}
constexpr Column onOpenInput = column({70, 53, 76, 75, 53, 53, 53});
// A missing file on the first open is created, and the second open finds it.
constexpr Column onOpenAppend = column({70, 0, 76, 75, 75, 75, 75});
constexpr Column onReopenAppend = column({70, 75, 76, 75, 75, 75, 75});
constexpr Column onCreate = column({70, 75, 76, 75, 67, 75, 75});
constexpr Column onLock = column({70, -1, -1, -1, -1, -1, 75});
constexpr Column onLockDirectory = column({70, -1, 76, 75, -1, -1, 75});
constexpr Column onReadOrClose = column({70, 75, 75, 75, 75, 75, 75});
// A full disk accepts nothing: a short write.  A commit that fails is a
// failed write.
constexpr Column onWrite = column({70, 75, 75, 75, 75, 61, 75});
constexpr Column onSeek = column({63, 63, 63, 63, 63, 63, 63});

const char* messageOf(int number) {
  switch (number) {
    case 24:
      return "Device timeout";
    case 25:
      return "Device fault";
    case 27:
      return "Out of paper";
    case 53:
      return "File not found";
    case 57:
      return "Device I/O error";
    case 61:
      return "Disk full";
    case 63:
      return "Bad record number";
    case 67:
      return "Too many files";
    case 68:
      return "Device unavailable";
    case 70:
      return "Permission denied";
    case 71:
      return "Disk not ready";
    case 72:
      return "Disk-media error";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
  }
  return "?";
}

struct Row {
  std::string what;
  Target target = Target::plain;
  std::string logText = uploadLog;
  std::vector<Injection> injections;
  std::vector<Report> reports;
  std::optional<std::string> after;  // the target's bytes; none: no such file
  std::vector<std::size_t> writes;   // sizes of the writes to the target
  bool beforeTarget = false;         // the run ends before the target's open
};

// One call of the run that can fail, and what a failure there leaves.
struct Site {
  std::string what;
  Target target;
  Call call;
  std::string file;
  int nth;
  const Column& column;
  StepLocation step;
  std::optional<std::string> after;
  std::vector<std::size_t> writes;
  bool beforeTarget;
  std::vector<Injection> setup = {};
};

std::vector<Row> matrix() {
  const std::string plain = before(Target::plain);
  const std::vector<std::size_t> none;
  const std::vector<std::size_t> one = {line.size()};
  const std::vector<Site> sites = {
      {"config open", Target::plain, Call::openRead, cfg, 1, onOpenInput, openConfiguration, plain,
       none, true},
      {"config first read", Target::plain, Call::read, cfg, 1, onReadOrClose, readLogFileName,
       plain, none, true},
      // A short first read leaves line 2 for a second one.
      {"config second read",
       Target::plain,
       Call::read,
       cfg,
       2,
       onReadOrClose,
       readTargetFileName,
       plain,
       none,
       true,
       {inj(Call::read, Fault::none, cfg, 1, 12)}},
      {"config close", Target::plain, Call::close, cfg, 1, onReadOrClose, closeConfiguration, plain,
       none, true},
      {"log open", Target::plain, Call::openRead, logFile, 1, onOpenInput, openLog, plain, none,
       true},
      {"log read at the end test", Target::plain, Call::read, logFile, 1, onReadOrClose, testLogEnd,
       plain, none, true},
      {"log read in the first item", Target::plain, Call::read, logFile, 2, onReadOrClose,
       readFirstName, plain, none, true},
      {"log read in the second item", Target::plain, Call::read, logFile, 3, onReadOrClose,
       readLastName, plain, none, true},
      {"log read at the last end test", Target::plain, Call::read, logFile, 4, onReadOrClose,
       testLogEnd, plain, none, true},
      {"log close", Target::plain, Call::close, logFile, 1, onReadOrClose, closeLog, plain, none,
       true},
      {"target open", Target::plain, Call::openReadWrite, ack, 1, onOpenAppend, openTarget, plain,
       none, false},
      {"target create", Target::missing, Call::create, ack, 1, onCreate, openTarget, std::nullopt,
       none, false},
      {"target directory lock", Target::missing, Call::lockDirectory, ack, 1, onLockDirectory,
       openTarget, std::nullopt, none, false},
      // The second open is the lookup again, under the directory lock.
      {"target lookup under the lock", Target::missing, Call::openReadWrite, ack, 2, onOpenAppend,
       openTarget, std::nullopt, none, false},
      {"target open after create", Target::missing, Call::openReadWrite, ack, 3, onReopenAppend,
       openTarget, "", none, false},
      {"target lock", Target::plain, Call::lock, ack, 1, onLock, openTarget, plain, none, false},
      {"target length", Target::plain, Call::seekEnd, ack, 1, onSeek, openTarget, plain, none,
       false},
      {"target window seek", Target::plain, Call::seek, ack, 1, onSeek, openTarget, plain, none,
       false},
      {"target start seek after the cut", Target::marked, Call::seek, ack, 2, onSeek, openTarget,
       written(Target::marked, ""), none, false},
      {"target window read", Target::plain, Call::read, ack, 1, onReadOrClose, openTarget, plain,
       none, false},
      {"target write at the end", Target::plain, Call::write, ack, 1, onWrite, normalEnd, plain,
       one, false},
      {"target commit", Target::plain, Call::commit, ack, 1, onWrite, normalEnd, plain, one, false},
      {"target close", Target::plain, Call::close, ack, 1, onReadOrClose, normalEnd,
       written(Target::plain, line), one, false},
      {"target cut", Target::marked, Call::setLength, ack, 1, onReadOrClose, openTarget,
       before(Target::marked), none, false},
  };

  std::vector<Row> rows;
  for (const Site& s : sites) {
    for (std::size_t i = 0; i < faults.size(); ++i) {
      const int error = s.column[i];
      if (error < 0) continue;
      Row r;
      r.what = s.what + " / " + faultNames[i];
      r.target = s.target;
      // The fault first: an injection only counts the calls that reach it.
      r.injections.push_back(inj(s.call, faults[i], s.file, s.nth));
      r.injections.insert(r.injections.end(), s.setup.begin(), s.setup.end());
      if (error == 0) {
        r.after = written(s.target, line);
        r.writes = one;
      } else {
        r.reports = {{messageOf(error), s.step}};
        r.after = s.after;
        r.writes = s.writes;
        r.beforeTarget = s.beforeTarget;
      }
      rows.push_back(std::move(r));
    }
  }

  const std::vector<Row> more = {
      {"no fault", Target::plain, uploadLog, {}, {}, written(Target::plain, line), one},
      {"no fault, target missing", Target::missing, uploadLog, {}, {}, line, one},
      {"no fault, target with marks",
       Target::marked,
       uploadLog,
       {},
       {},
       written(Target::marked, line),
       one},
      {"configuration missing",
       Target::plain,
       uploadLog,
       {inj(Call::openRead, Fault::notFound, cfg)},
       {{"File not found", openConfiguration}},
       plain,
       none,
       true},
      // A short write goes on with the rest.  Bytes accepted before the disk
      // takes no more are taken back: the target ends where the line started
      // (after a mark, the cut stays).
      {"short write at the end, the rest taken",
       Target::plain,
       uploadLog,
       {inj(Call::write, Fault::none, ack, 1, 40)},
       {},
       written(Target::plain, line),
       {line.size(), line.size() - 40}},
      {"short write at the end",
       Target::plain,
       uploadLog,
       {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 40)},
       {{"Disk full", normalEnd}},
       plain,
       {line.size(), line.size() - 40}},
      {"short write at the end after a mark",
       Target::marked,
       uploadLog,
       {inj(Call::write, Fault::none, ack, 2, 0), inj(Call::write, Fault::none, ack, 1, 40)},
       {{"Disk full", normalEnd}},
       written(Target::marked, ""),
       {line.size(), line.size() - 40}},
      {"short write at the end, and the take-back refused",
       Target::plain,
       uploadLog,
       {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 40),
        inj(Call::setLength, Fault::other, ack)},
       {{"Disk full", normalEnd}},
       written(Target::plain, line.substr(0, 40)),
       {line.size(), line.size() - 40}},
      // A line longer than the buffer waits whole for the end of the run and
      // goes out in one write: nothing reaches the file while it is printed.
      {"long line refused",
       Target::plain,
       longLog,
       {inj(Call::write, Fault::driveNotReady, ack)},
       {{"Disk not ready", normalEnd}},
       plain,
       {longLine.size()}},
      {"long line refused, then the close refused",
       Target::plain,
       longLog,
       {inj(Call::write, Fault::other, ack), inj(Call::close, Fault::sharing, ack)},
       {{"Path/File access error", normalEnd}},
       plain,
       {longLine.size()}},
      {"long line cut short by a full disk",
       Target::plain,
       longLog,
       {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 600)},
       {{"Disk full", normalEnd}},
       plain,
       {longLine.size(), longLine.size() - 600}},
      {"long line written whole",
       Target::plain,
       longLog,
       {},
       {},
       written(Target::plain, longLine),
       {longLine.size()}},
      {"refused move, then the close refused",
       Target::plain,
       uploadLog,
       {inj(Call::seekEnd, Fault::other, ack), inj(Call::close, Fault::writeFault, ack)},
       {{"Bad record number", openTarget}, {"Device fault", openTarget}},
       plain,
       none},
      {"cut refused, and the close after it refused too",
       Target::marked,
       uploadLog,
       {inj(Call::setLength, Fault::badMedia, ack), inj(Call::close, Fault::other, ack)},
       {{"Disk-media error", openTarget}},
       before(Target::marked),
       none},
  };
  rows.insert(rows.end(), more.begin(), more.end());

  // A channel closed by the failure itself is gone before the end of the
  // run: a refused close there adds no second report.
  const std::vector<std::pair<std::string, Row>> closedFirst = {
      {"lock refused",
       {"",
        Target::plain,
        uploadLog,
        {inj(Call::lock, Fault::sharing, ack)},
        {{"Permission denied", openTarget}},
        plain,
        none}},
      {"window read refused",
       {"",
        Target::plain,
        uploadLog,
        {inj(Call::read, Fault::other, ack)},
        {{"Path/File access error", openTarget}},
        plain,
        none}},
      {"long line cut short by a full disk",
       {"",
        Target::plain,
        longLog,
        {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 600)},
        {{"Disk full", normalEnd}},
        plain,
        {longLine.size(), longLine.size() - 600}}},
      {"short write at the end",
       {"",
        Target::plain,
        uploadLog,
        {inj(Call::write, Fault::noSpace, ack, 2), inj(Call::write, Fault::none, ack, 1, 40)},
        {{"Disk full", normalEnd}},
        plain,
        {line.size(), line.size() - 40}}},
  };
  for (auto [what, row] : closedFirst) {
    row.what = what + ", and the close refused";
    row.injections.push_back(inj(Call::close, Fault::other, ack));
    rows.push_back(std::move(row));
  }

  // On a character device every refused or short transfer is 57, and the
  // hardware rows still apply.
  const std::vector<std::size_t> byteByByte(line.size(), 1);
  const std::vector<Row> device = {
      {"device: no fault", Target::device, uploadLog, {}, {}, line, byteByByte},
      {"device: raw transfer refused",
       Target::device,
       uploadLog,
       {inj(Call::setRawTransfer, Fault::other, ack)},
       {{"Device I/O error", openTarget}},
       "",
       none},
      {"device: write refused",
       Target::device,
       uploadLog,
       {inj(Call::write, Fault::accessDenied, ack)},
       {{"Device I/O error", printUploadedBy}},
       "",
       {1}},
      {"device: write takes nothing",
       Target::device,
       uploadLog,
       {inj(Call::write, Fault::none, ack, 1, 0)},
       {{"Device I/O error", printUploadedBy}},
       "",
       {1}},
      {"device: disk-full refusal",
       Target::device,
       uploadLog,
       {inj(Call::write, Fault::noSpace, ack)},
       {{"Device I/O error", printUploadedBy}},
       "",
       {1}},
      {"device: out of paper",
       Target::device,
       uploadLog,
       {inj(Call::write, Fault::outOfPaper, ack)},
       {{"Out of paper", printUploadedBy}},
       "",
       {1}},
      {"device: not ready",
       Target::device,
       uploadLog,
       {inj(Call::write, Fault::deviceNotReady, ack, 5)},
       {{"Device timeout", printUploadedBy}},
       line.substr(0, 4),
       {1, 1, 1, 1, 1}},
      {"device: close refused",
       Target::device,
       uploadLog,
       {inj(Call::close, Fault::sharing, ack)},
       {{"Device I/O error", normalEnd}},
       line,
       byteByByte},
  };
  rows.insert(rows.end(), device.begin(), device.end());
  return rows;
}

TEST(FaultMatrix, WholeRun) {
  for (const Row& row : matrix()) {
    SCOPED_TRACE(row.what);
    MemoryHost host;
    host.addFile(cfg, config);
    host.addFile(logFile, row.logText);
    if (row.target != Target::missing) host.addFile(ack, before(row.target));
    if (row.target == Target::device) host.addFile(ack, "").device = true;
    for (const Injection& i : row.injections) host.inject(i);

    const int status = exitStatus([&] { runTavik(host); });

    std::string expected;
    for (const Report& r : row.reports) expected += reportText(r);
    EXPECT_EQ(host.output(), expected);
    EXPECT_EQ(status, row.reports.empty() ? 0 : 1);
    EXPECT_EQ(host.openHandles(), 0u);
    const MemoryHost::File* target = host.file(ack);
    EXPECT_EQ(target != nullptr, row.after.has_value());
    if (target && row.after) {
      EXPECT_EQ(target->data, *row.after);
    }
    EXPECT_EQ(host.writeSizes(ack), row.writes);
    EXPECT_EQ(host.file(cfg)->data, config);
    EXPECT_EQ(host.file(logFile)->data, row.logText);
    if (row.beforeTarget) {
      for (const auto& c : host.calls()) EXPECT_NE(c.name, ack);
    }
  }
}

}  // namespace
}  // namespace tavik
