#include "app/record.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/main_sequence.h"
#include "app/visible.h"
#include "common/log_shapes.h"
#include "common/raise.h"
#include "common/text_model.h"
#include "expected_report.h"
#include "files/input/input.h"
#include "host/memory_host.h"

namespace tavik {
namespace {

const std::string config = "C:\\BBS\\TAVIK.CFG";
const std::string log = "C:\\BBS\\UPLOAD.LOG";
const std::string target = "C:\\BBS\\ACK.TXT";

// Every item of a log, as item input reads them.
std::vector<std::string> itemsOf(const std::string& bytes) {
  MemoryHost host;
  host.addFile(log, bytes);
  Run run(host);
  Files& files = run.files;
  std::vector<std::string> items;
  const int error = raised(run, [&] {
    openChannel(files, "UPLOAD.LOG", 2, ChannelMode::Input);
    while (!endOfFile(files, 2)) {
      items.emplace_back();
      readItem(files, 2, items.back());
    }
  });
  if (error != 0) items.push_back("<error " + std::to_string(error) + ">");
  return items;
}

// Each accepted name comes back from item input byte for byte, as the first
// and as the last item of the pair.
TEST(Record, AcceptedNamesReadBackUnchanged) {
  const std::string names[] = {
      "Jo",
      "",
      " Jo",
      "Jo ",
      "\tJo\t",
      "O'Brien, Jr.",
      "Mary Ann",
      "Jo\"e",
      "a\"b\"c",
      "Jo\"",
      "Ren\xC3\xA9",
      std::string(maxRecordedName, 'x'),
      std::string(300, ','),
      "\x01\x7F\xFF",
      "  ",
      ",",
      "Jo\" x",
  };
  for (const std::string& a : names) {
    ASSERT_EQ(recordRefusal(a), std::nullopt) << a.substr(0, 20);
    for (const std::string& b : {std::string("Doe"), a}) {
      const std::string line = itemText(a) + "," + itemText(b) + "\r\n";
      const auto items = itemsOf("X,Y\r\n" + line);
      ASSERT_EQ(items.size(), 4u) << line.substr(0, 40);
      EXPECT_EQ(items[2], a) << line.substr(0, 40);
      EXPECT_EQ(items[3], b) << line.substr(0, 40);
    }
  }
  EXPECT_EQ(itemText("Madonna"), "\"Madonna\"");
  EXPECT_EQ(itemText(""), "\"\"");
  EXPECT_EQ(itemText("Jo\"e"), "Jo\"e");
}

TEST(Record, NamesThatWouldNotReadBackAreRefused) {
  const std::string names[] = {
      "Jo\rDoe",
      "Jo\nDoe",
      std::string("Jo\0e", 4),
      "Jo\x1A",
      "\"Jo\"",
      "\"Jo",
      " \"Jo",
      "\tJo\"",
      "Jo\" ",
      "Jo\",Doe",
      std::string(maxRecordedName + 1, 'x'),
      std::string(40000, 'y'),
  };
  for (const std::string& name : names) {
    EXPECT_NE(recordRefusal(name), std::nullopt) << name.substr(0, 20);
  }
}

// How the last item of a log ended, as item input saw it.
ItemEnd lastItemEnd(const std::string& bytes) {
  MemoryHost host;
  host.addFile(log, bytes);
  Run run(host);
  Files& files = run.files;
  ItemEnd end = ItemEnd::separator;
  EXPECT_EQ(raised(run,
                   [&] {
                     openChannel(files, "UPLOAD.LOG", 2, ChannelMode::Input);
                     Channel& c = *findChannel(files, 2);
                     std::string raw;
                     while (!endOfFile(files, 2)) end = collectItemText(files, c, raw);
                   }),
            0);
  return end;
}

// The pair starts an item of its own whatever the log's text ends with, so
// that the log's last pair is the recorded one: the separator follows from
// how reading ended the last item, line feeds and a CR after them included.
TEST(Record, SeparatorAfterAnyEndingKeepsThePairWhole) {
  const std::string logs[] = {"",
                              "A,B\r\n",
                              "A,B",
                              "A,B,",
                              "A,B\n",
                              "\"A\",\"B\"",
                              "A,B  ",
                              "A,B\r",
                              "A\r\nB",
                              "\"A\",B\r\n\n\r",
                              "A,B\n\r",
                              "A,B\n\r\n",
                              "A,B\n\n\r\r",
                              "\"A\" , \"B\"  ",
                              "A,B\0"};
  for (const std::string& text : logs) {
    const auto before = itemsOf(text);
    const std::string sep(separatorFor(lastItemEnd(text)));
    const auto after = itemsOf(text + sep + "\"Jo\",\"Doe\"\r\n");
    ASSERT_EQ(after.size(), before.size() + 2) << visibleBytes(text, 40);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << visibleBytes(text, 40);
    EXPECT_EQ(after[after.size() - 2], "Jo") << visibleBytes(text, 40);
    EXPECT_EQ(after.back(), "Doe") << visibleBytes(text, 40);
  }
  EXPECT_EQ(lastItemEnd("A,\"B"), ItemEnd::openQuote);
}

struct RecordRun {
  std::string log;  // the log before
  std::string first, last;
  std::string logAfter;  // the log after
  std::string thanked;   // the first name the line thanks
};

TEST(Record, WholeRunAppendsThePairAndThanksIt) {
  const RecordRun cases[] = {
      {"JO,DOE\r\n", "Madonna", "", "JO,DOE\r\n\"Madonna\",\"\"\r\n", "Madonna"},
      {"", "Jo", "Doe", "\"Jo\",\"Doe\"\r\n", "Jo"},
      // The text goes in at the end-of-file mark and the file ends after it.
      {"JO,DOE\r\n\x1A", "Ann", "Lee", "JO,DOE\r\n\"Ann\",\"Lee\"\r\n", "Ann"},
      {"JO,DOE\r\n\x1Aold text after the mark that is longer than the pair", "Ann", "Lee",
       "JO,DOE\r\n\"Ann\",\"Lee\"\r\n", "Ann"},
      {"JO,DOE", "Ann", "Lee", "JO,DOE\r\n\"Ann\",\"Lee\"\r\n", "Ann"},
      {"JO,DOE\n", "Ann", "Lee", "JO,DOE\n\r\r\n\"Ann\",\"Lee\"\r\n", "Ann"},
      {"JO,DOE\r\n", "Jo\"e", "x", "JO,DOE\r\nJo\"e,\"x\"\r\n", "Jo\"e"},
  };
  for (const RecordRun& c : cases) {
    MemoryHost host;
    host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
    host.addFile(log, c.log);
    EXPECT_EQ(exitStatus([&] {
                runTavik(host, {JobKind::record, c.first, c.last});
              }),
              0)
        << host.output();
    EXPECT_EQ(host.output(), "");
    EXPECT_EQ(host.file(log)->data, c.logAfter) << visibleBytes(host.file(log)->data, 80);
    const std::string& ack = host.file(target)->data;
    EXPECT_NE(ack.find(" Uploaded by " + c.first + " " + c.last + "..Thanks for the upload, " +
                       c.thanked),
              std::string::npos)
        << ack;
    EXPECT_EQ(host.openHandles(), 0u);
  }
}

// The log is scanned first with no lock and closed; then it is opened for
// Append and locked exclusive before the pair is written, the pair is
// written in one write and committed, and read back through that same open,
// with no other open of the log, before the close.  A plain run scans the
// log, then locks it shared to read what came since through the same open.
TEST(Record, LockModesOfTheLog) {
  for (const JobKind kind : {JobKind::record, JobKind::run}) {
    MemoryHost host;
    host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
    host.addFile(log, "JO,DOE\r\n");
    ASSERT_EQ(exitStatus([&] { runTavik(host, {kind, "A", "B"}); }), 0);
    std::vector<std::string> seen;
    for (const auto& call : host.calls()) {
      if (call.name != log) continue;
      if (call.call == MemoryHost::Call::lock)
        seen.push_back(call.lockMode == LockMode::shared ? "shared" : "exclusive");
      if (call.call == MemoryHost::Call::write) seen.push_back("write");
      if (call.call == MemoryHost::Call::commit) seen.push_back("commit");
      if (call.call == MemoryHost::Call::openRead) seen.push_back("scan");
      if (call.call == MemoryHost::Call::close) seen.push_back("close");
    }
    const std::vector<std::string> want =
        kind == JobKind::record
            ? std::vector<std::string>{"scan", "close", "exclusive", "write", "commit", "close"}
            : std::vector<std::string>{"scan", "shared", "close"};
    EXPECT_EQ(seen, want);
  }
}

// What a --record run left, on the in-memory host.
struct Recorded {
  int status = -1;
  std::string log;
  std::optional<std::string> target;
  std::string errors;
};

Recorded record(const std::string& logBefore, const std::string& first, const std::string& last,
                const std::function<void(MemoryHost&)>& setUp = {}) {
  MemoryHost host;
  host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
  host.addFile(log, logBefore);
  if (setUp) setUp(host);
  Recorded r;
  r.status = exitStatus([&] { runTavik(host, {JobKind::record, first, last}); });
  r.log = host.file(log)->data;
  if (host.exists(target)) r.target = host.file(target)->data;
  r.errors = host.errorOutput();
  return r;
}

std::string lineFor(const std::string& first, const std::string& last) {
  std::string line = " Uploaded by " + first + " " + last + "..Thanks for the upload, " + first;
  line.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(
                  0, 41 - 2 * std::ptrdiff_t(first.size()) - std::ptrdiff_t(last.size()))),
              ' ');
  return line + ".\r\n";
}

// Every log that ends in four bytes of the text's roles, alone and after a
// line: a --record either exits 0, with the log's items those of before and
// then the pair, and the line thanking it; or exits 3 with the log and the
// target as they were, and then no line end in front of the pair would have
// given it back after the old items.  (A quote in front would close an open
// quote, and so write into the last uploader's item: that is left to the
// sysop.)
TEST(Record, EveryShortTailEitherReadsBackOrIsLeftAsItWas) {
  const std::string roles = std::string("A,\" \r\n\x1A", 7) + '\0';
  const std::string pair = "\"Xa\",\"Yb\"\r\n";
  int kept = 0, refused = 0;
  for (const std::string prefix : {"", "P,Q\r\n"}) {
    for (int code = 0; code < 8 * 8 * 8 * 8; ++code) {
      std::string logText = prefix;
      for (int i = 0, c = code; i < 4; ++i, c /= 8)
        logText += roles[static_cast<std::size_t>(c % 8)];
      SCOPED_TRACE(visibleBytes(logText, 40));
      const Recorded r = record(logText, "Xa", "Yb");
      // What reading the log gives before, up to the mark that the pair
      // would replace.
      const std::string data = logText.substr(0, logText.find('\x1A'));
      const auto itemsBefore = itemsOf(data);
      const bool evenBefore = itemsBefore.size() % 2 == 0 &&
                              (itemsBefore.empty() || itemsBefore.back().rfind("<error", 0) != 0);
      if (r.status == 0) {
        ++kept;
        auto want = itemsBefore;
        want.push_back("Xa");
        want.push_back("Yb");
        ASSERT_TRUE(evenBefore);
        EXPECT_EQ(itemsOf(r.log), want);
        EXPECT_EQ(r.target, lineFor("Xa", "Yb"));
        EXPECT_EQ(r.errors, "");
        continue;
      }
      ++refused;
      ASSERT_EQ(r.status, exitNotRecorded);
      EXPECT_EQ(visibleBytes(r.log, 80), visibleBytes(logText, 80));
      EXPECT_EQ(r.target, std::nullopt);
      EXPECT_NE(r.errors.find("`tavik --check` shows more"), std::string::npos) << r.errors;
      for (const char* sep : {"", "\r\n", "\r\r\n"}) {
        auto want = itemsBefore;
        want.push_back("Xa");
        want.push_back("Yb");
        EXPECT_FALSE(evenBefore && itemsOf(data + sep + pair) == want)
            << "refused, yet " << visibleBytes(sep, 10) << " would have read back";
      }
    }
  }
  // Both outcomes are met often.
  EXPECT_GT(kept, 1000);
  EXPECT_GT(refused, 1000);
}

// Why a pair is not recorded, on standard error, for each kind of log that
// cannot give it back.
TEST(Record, RefusalSaysWhy) {
  struct Row {
    std::string what, logText, reason;
  };
  const std::string early = "JO,DOE\r\n\x1A" + std::string(200, 'Z') + "\r\n";
  const std::vector<Row> rows = {
      {"an early mark", early, "the log's end-of-file mark 0x1A at byte 8 has 202 bytes after it"},
      {"an editor's last LF", "\"Ada\",\"Lindqvist\"\r\n\n",
       "its last item, on line 2, has no partner"},
      {"a one-word line", "JO,DOE\r\nCher\r\n", "its last item, on line 2, has no partner"},
      {"an open quote", "A,\"B", "the log ends inside a quoted item that opens at byte 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Recorded r = record(row.logText, "Ann", "Lee");
    EXPECT_EQ(r.status, exitNotRecorded);
    EXPECT_EQ(visibleBytes(r.log, 400), visibleBytes(row.logText, 400));
    EXPECT_EQ(r.target, std::nullopt);
    EXPECT_NE(r.errors.find(row.reason), std::string::npos) << r.errors;
    EXPECT_TRUE(r.errors.starts_with("tavik: --record: nothing recorded and nothing thanked: "))
        << r.errors;
  }
  MemoryHost host;
  host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
  host.addDevice(Device::keyboard, "A,B\r\n");
  host.addFile(config, "KYBD:\r\nACK.TXT\r\n");
  EXPECT_EQ(exitStatus([&] { runTavik(host, {JobKind::record, "Ann", "Lee"}); }), exitNotRecorded);
  EXPECT_NE(host.errorOutput().find("the log is a device"), std::string::npos);
  EXPECT_FALSE(host.exists(target));
}

// Between the scan without the lock and the lock, others append, cut or
// replace the log: once it holds the lock, the run reads what came since
// from the last pair's block, or the whole log again when it shrank or its
// start changed, and records after what is there then.
TEST(Record, WhatChangedBeforeTheLockIsReadThen) {
  struct Row {
    std::string what, logText, atLock, logAfter;
    int minReads, maxReads;  // of the log, once the run holds the lock
  };
  const std::string many = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "First" + std::to_string(i) + ",Last\r\n";
    return text;
  }();
  const std::string recorded = "\"Ann\",\"Lee\"\r\n";
  const std::vector<Row> rows = {
      {"a pair appended", many, many + "New,One\r\n", many + "New,One\r\n" + recorded, 1, 8},
      {"a pair with no line end", many, many + "New,One", many + "New,One\r\n" + recorded, 1, 8},
      {"cut to a shorter log", many, "A,B\r\n", "A,B\r\n" + recorded, 1, 8},
      {"replaced by a longer one", many, "X" + many + many, "X" + many + many + recorded, 60, 80},
      {"emptied", many, "", recorded, 1, 8},
      // The line of the item is counted from the start.
      {"an item appended alone", many, many + "Cher\r\n", many + "Cher\r\n", 30, 40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bool changed = false;
    int readsUnderLock = 0;
    const Recorded r = record(row.logText, "Ann", "Lee", [&](MemoryHost& host) {
      host.afterEachCall([&, h = &host](const MemoryHost::LoggedCall& call) {
        if (call.name != log) return;
        if (changed && call.call == MemoryHost::Call::read) ++readsUnderLock;
        if (changed || call.call != MemoryHost::Call::openReadWrite) return;
        changed = true;
        h->addFile(log, row.atLock);
      });
    });
    EXPECT_TRUE(changed);
    // The log is some 30 blocks long: read from its last pair's block on
    // (after the window of the open and the first block, and before the
    // pair read back), or again whole.
    EXPECT_GE(readsUnderLock, row.minReads);
    EXPECT_LE(readsUnderLock, row.maxReads);
    EXPECT_EQ(r.log, row.logAfter);
    if (row.logAfter == row.atLock) {
      EXPECT_EQ(r.status, exitNotRecorded);
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.target, lineFor("Ann", "Lee"));
    }
  }
}

// A plain run scans the log with no lock, then holds it shared and reads
// what came since, from the last pair's block: whatever another process
// appended, cut or replaced in between, the names are those a scan of the
// log as it then stands gives, and so is the error.
TEST(Record, PlainRunReadsWhatCameSinceItsScan) {
  logs::LogMaker maker(7);
  int cases = 0;
  for (const logs::Shape shape : logs::allShapes) {
    const std::string before = maker.log(shape, 3000);
    const std::vector<std::string> changes = {
        before + maker.line(shape),
        before + "Tail,Pair",
        before + "Odd\r\n",
        before.substr(0, before.size() / 2),
        "X" + before,
        before + "\x1A" + maker.line(shape),
        "",
    };
    for (const std::string& atLock : changes) {
      SCOPED_TRACE(std::string(logs::shapeName(shape)) + " " + std::to_string(cases++));
      MemoryHost host;
      host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
      host.addFile(log, before);
      bool changed = false;
      host.afterEachCall([&](const MemoryHost::LoggedCall& call) {
        if (changed || call.call != MemoryHost::Call::lock || call.name != log) return;
        changed = true;
        host.addFile(log, atLock);
      });
      tavik::Run run(host);
      Names names;
      names.logFileName = "UPLOAD.LOG";
      const int error = raised(run, [&] { scanLog(run, names, true); });
      const model::Scan want = model::scanLog(atLock);
      EXPECT_TRUE(changed);
      EXPECT_EQ(error, want.error);
      if (want.error == 0) {
        EXPECT_EQ(names.firstName, want.first);
        EXPECT_EQ(names.lastName, want.last);
      }
    }
  }
}

// What happens after the pair is written: another process that appends
// without the lock at once leaves the pair not the last (both stay, nothing
// is thanked); a read back that fails takes the pair back, with the cut mark,
// and reports; a commit that fails does the same.
TEST(Record, AfterThePairIsWritten) {
  const std::string before = "JO,DOE\r\n\x1Aold";
  const std::string pair = "\"Ann\",\"Lee\"\r\n";
  {
    SCOPED_TRACE("a neighbour appends a pair");
    bool appended = false;
    const Recorded r = record(before, "Ann", "Lee", [&](MemoryHost& host) {
      host.afterEachCall([&, h = &host](const MemoryHost::LoggedCall& call) {
        if (appended || call.call != MemoryHost::Call::write || call.name != log) return;
        appended = true;
        h->addFile(log, h->file(log)->data + "Other,One\r\n");
      });
    });
    EXPECT_EQ(r.status, exitNotRecorded);
    EXPECT_EQ(r.log, "JO,DOE\r\n" + pair + "Other,One\r\n");
    EXPECT_EQ(r.target, std::nullopt);
    EXPECT_NE(r.errors.find("tavik: --record: nothing thanked: reading the log back gives "
                            "\"Other\",\"One\" as its last pair, not the pair written; another "
                            "process appended to the log after the pair, which stays"),
              std::string::npos)
        << r.errors;
  }
  struct Row {
    std::string what;
    MemoryHost::Injection injection;
    std::string report;
  };
  // The first read of the log after its write, from a run without faults.
  const int firstReadBack = [&] {
    MemoryHost host;
    host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
    host.addFile(log, before);
    exitStatus([&] { runTavik(host, {JobKind::record, "Ann", "Lee"}); });
    int reads = 0;
    for (const auto& call : host.calls()) {
      if (call.name != log) continue;
      if (call.call == MemoryHost::Call::write) return reads + 1;
      reads += call.call == MemoryHost::Call::read;
    }
    return 0;
  }();
  ASSERT_GT(firstReadBack, 3);
  const std::vector<Row> rows = {
      {"the read back refused",
       {MemoryHost::Call::read, Fault::other, log, firstReadBack, std::nullopt},
       expectedReport("Path/File access error", testLogEnd)},
      {"the commit refused",
       {MemoryHost::Call::commit, Fault::hardware, log, 1, std::nullopt},
       expectedReport("Device I/O error", writeRecord)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryHost host;
    host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
    host.addFile(log, before);
    host.inject(row.injection);
    EXPECT_EQ(exitStatus([&] { runTavik(host, {JobKind::record, "Ann", "Lee"}); }), 1);
    EXPECT_EQ(host.output(), row.report);
    EXPECT_EQ(visibleBytes(host.file(log)->data, 80), visibleBytes(before, 80));
    EXPECT_FALSE(host.exists(target));
    EXPECT_EQ(host.openHandles(), 0u);
  }
}

// A log that another run holds past the bound: the report of that step, and
// nothing written anywhere.
TEST(Record, LogHeldElsewhereIsReportedAndNothingWritten) {
  for (const JobKind kind : {JobKind::record, JobKind::run}) {
    MemoryHost host;
    host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
    host.addFile(log, "JO,DOE\r\n");
    host.inject({MemoryHost::Call::lock, Fault::sharing, log, 1, std::nullopt});
    EXPECT_EQ(exitStatus([&] { runTavik(host, {kind, "A", "B"}); }), 1);
    EXPECT_EQ(host.output(),
              expectedReport("Permission denied", kind == JobKind::record ? openRecord : openLog));
    EXPECT_EQ(host.file(log)->data, "JO,DOE\r\n");
    EXPECT_FALSE(host.exists(target));
  }
}

}  // namespace
}  // namespace tavik
