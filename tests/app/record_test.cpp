#include "app/record.h"

#include <gtest/gtest.h>

#include "app/main_sequence.h"
#include "app/visible.h"
#include "common/raise.h"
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
