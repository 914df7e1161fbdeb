/*
 * Holds the check to the run: on the same files, runCheck must foretell how runTavik ends, and
 * must change nothing. A test describes its files as a FileSetup, a function that fills an
 * in-memory host; check and plainRun each apply it to a new host, so nothing one does reaches the
 * other. The tests then compare exit statuses and output text.
 */
#include "app/check.h"

#include <gtest/gtest.h>

#include "app/main_sequence.h"
#include "common/raise.h"
#include "expected_report.h"
#include "host/memory_host.h"

namespace tavik {
namespace {

const std::string config = "C:\\BBS\\TAVIK.CFG";
const std::string log = "C:\\BBS\\UPLOAD.LOG";
const std::string target = "C:\\BBS\\ACK.TXT";

struct Outcome {
  int status;
  std::string output;
};

using FileSetup = std::function<void(MemoryHost&)>;

// runCheck ends through Host::exit, which throws on the in-memory host; exitStatus gives back the
// status, so the tests on the host below still run after it.
Outcome check(const FileSetup& setup) {
  MemoryHost host;
  setup(host);
  const int status = exitStatus([&] { runCheck(host); });
  // The host's log of calls shows what the output cannot: a check that opened a file for writing,
  // or created, wrote or resized one, fails here even when its verdict is right.
  for (const auto& call : host.calls()) {
    EXPECT_NE(call.call, MemoryHost::Call::openReadWrite) << call.name;
    EXPECT_NE(call.call, MemoryHost::Call::create) << call.name;
    EXPECT_NE(call.call, MemoryHost::Call::write) << call.name;
    EXPECT_NE(call.call, MemoryHost::Call::setLength) << call.name;
    // Locking is allowed, since trouble in locking the log must show in the check too, but only in
    // the mode that leaves other readers free.
    if (call.call == MemoryHost::Call::lock) {
      EXPECT_EQ(call.lockMode, LockMode::shared);
    }
  }
  EXPECT_EQ(host.openHandles(), 0u);
  return {status, host.output()};
}

Outcome plainRun(const FileSetup& setup) {
  MemoryHost host;
  setup(host);
  const int status = exitStatus([&] { runTavik(host); });
  return {status, host.output()};
}

// Makes the usual setup: a configuration naming both files, a log, and a target if targetText is
// given. An empty text makes a target of 0 bytes, while nullopt leaves it missing. The lambda
// holds copies of the texts, so a setup can sit in a table and be applied to several hosts.
FileSetup files(std::string logText, std::optional<std::string> targetText = std::nullopt) {
  return [=](MemoryHost& host) {
    host.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
    host.addFile(log, logText);
    if (targetText) host.addFile(target, *targetText);
  };
}

// Whatever the files, the check's verdict is the run's: after a failure the
// very report the run prints, as the last thing shown, and status 1; after
// a success "ok" and 0, unless the check warned of trouble the run passes
// over, which ends "not ok" with status 1.
TEST(Check, EndsWithTheRunsReportOrOk) {
  // Much turns on the item count. LF alone ends no item, so "A,B\nC,D\n" holds three items, B and
  // C being in one, and the run finds no last name for D. With "E,F\n" added there are four: the
  // run succeeds on wrong pairs, and only the check's warning tells.
  const std::pair<const char*, FileSetup> cases[] = {
      {"example", files("\"Ada\",\"Lindqvist\"\r\nJO,DOE\r\n\x1A", "old\r\n")},
      {"one-word line", files("JO,DOE\r\nMadonna\r\nAnn,Lee\r\n")},
      {"blank last line", files("JO,DOE\r\n\r\n")},
      {"trailing blanks", files("JO,DOE\r\n   ")},
      {"empty log: warned", files("")},
      {"LF line ends", files("A,B\nC,D\n")},
      {"LF line ends, even count: warned", files("A,B\nC,D\nE,F\n")},
      {"text after an early mark: warned", files("JO,DOE\r\n\x1A"
                                                 "Bob,Smith\r\n")},
      {"odd, then even again: warned", files("JO,DOE\r\nCher\r\nAnn,Lee\r\nX\r\n")},
      {"ends in an open quote: warned", files("JO,DOE\r\nA,\"B")},
      {"ends in LF CR: warned", files("JO,DOE\n\r")},
      {"no config", [](MemoryHost&) {}},
      {"one config line", [](MemoryHost& h) { h.addFile(config, "UPLOAD.LOG\r\n"); }},
      {"no log", [](MemoryHost& h) { h.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n"); }},
      {"bad target name",
       [](MemoryHost& h) {
         // The log is good here and in the next three cases, so only the target can stop the run.
         h.addFile(config, "UPLOAD.LOG\r\nA+B.TXT\r\n");
         h.addFile(log, "JO,DOE\r\n");
       }},
      {"empty target name",
       [](MemoryHost& h) {
         h.addFile(config, "UPLOAD.LOG\r\n\r\n");
         h.addFile(log, "JO,DOE\r\n");
       }},
      {"device target",
       [](MemoryHost& h) {
         h.addFile(config, "UPLOAD.LOG\r\nCOM1:\r\n");
         h.addFile(log, "JO,DOE\r\n");
       }},
      {"target directory missing",
       [](MemoryHost& h) {
         h.addFile(config, "UPLOAD.LOG\r\nNONE\\ACK.TXT\r\n");
         h.addFile(log, "JO,DOE\r\n");
       }},
      {"log held elsewhere",
       [](MemoryHost& h) {
         files("JO,DOE\r\n")(h);
         // The log is there with good text, but locking it answers Fault::sharing, as when another
         // process holds it.
         h.inject({MemoryHost::Call::lock, Fault::sharing, log, 1, std::nullopt});
       }},
      {"long item", files(std::string(40000, 'x') + ",y\r\n")},
  };
  for (const auto& [name, setup] : cases) {
    const Outcome checked = check(setup);
    const Outcome ran = plainRun(setup);
    // The ending of the name is read as data: it marks a run that succeeds where the check must
    // still end with status 1.
    const bool warned = std::string_view(name).ends_with(": warned");
    EXPECT_EQ(checked.status, warned ? 1 : ran.status) << name << "\n" << checked.output;
    if (ran.status != 0) {
      // Only the end is compared, since the check may print findings before the report.
      EXPECT_TRUE(checked.output.ends_with(ran.output)) << name << "\n" << checked.output;
    } else if (warned) {
      EXPECT_NE(checked.output.find("\nwarning: the log C:\\BBS\\UPLOAD.LOG: "), std::string::npos)
          << name << "\n"
          << checked.output;
      EXPECT_EQ(checked.output.find("\nok\n"), std::string::npos) << name << "\n" << checked.output;
      EXPECT_TRUE(checked.output.ends_with(" above\n")) << name << "\n" << checked.output;
    } else {
      // The line break in front matters: without it a last line of "not ok" would pass.
      EXPECT_TRUE(checked.output.ends_with("\nok\n")) << name << "\n" << checked.output;
    }
  }
}

// The line the check tells is the line the run appends, byte for byte, on
// both sides of the padding's end: the period at byte 81, just past it, and
// long past it.
TEST(Check, TellsTheLineTheRunAppends) {
  // The fixed text before the period takes 39 bytes, the first name counts twice, and blanks fill
  // up to byte 80. JO and DOE make 39 + 7 = 46, so 34 blanks follow; 13 and 14 letters make 79, so
  // one blank; 14 and 14 make 81, so none, with the period at byte 82; 40 and 1 put it at byte
  // 121.
  const std::pair<std::string, std::string> names[] = {{"", ""},
                                                       {"JO", "DOE"},
                                                       {std::string(13, 'A'), std::string(14, 'B')},
                                                       {std::string(14, 'A'), std::string(14, 'B')},
                                                       {std::string(40, 'A'), "B"}};
  for (const auto& [first, last] : names) {
    SCOPED_TRACE(first + " " + last);
    MemoryHost host;
    files(first + "," + last + "\r\n", "")(host);
    // A failed run may leave no target, and the next line would then follow a null pointer, so the
    // test must stop here.
    ASSERT_EQ(exitStatus([&] { runTavik(host); }), 0);
    // The target began empty, so its whole content is the one line the run appended.
    std::string line = host.file(target)->data;
    ASSERT_TRUE(line.ends_with("\r\n"));
    line.resize(line.size() - 2);
    const Outcome checked = check(files(first + "," + last + "\r\n", ""));
    EXPECT_NE(checked.output.find("a run appends: \"" + line + "\" and CR LF\n"), std::string::npos)
        << checked.output;
  }
}

TEST(Check, TellsWhatTheRunPassesOverInSilence) {
  struct Case {
    const char* name;
    FileSetup setup;
    // Each must turn up somewhere in the output; order and further lines are not tested. An entry
    // need not start a line, so a finding also matches behind a "warning: " prefix.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"example",
       files("\"Ada\",\"Lindqvist\"\r\nJO,DOE\r\n\x1A", "old\r\n"),
       {"Tavik.cfg C:\\BBS\\TAVIK.CFG\n", "Tavik.cfg line 1, the log:    \"UPLOAD.LOG\"\n",
        "Tavik.cfg line 2, the target: \"ACK.TXT\"\n", "log C:\\BBS\\UPLOAD.LOG\n",
        "log items: 4, pairs: 2\n", "last pair: \"JO\",\"DOE\"\n",
        "end-of-file mark 0x1A at byte 27: reading stops there; 0 bytes after it are ignored\n",
        "target C:\\BBS\\ACK.TXT: exists, 5 bytes; the next line starts at its end, byte 5\n",
        "a run appends: \" Uploaded by JO DOE..Thanks for the upload, JO" + std::string(34, ' ') +
            ".\" and CR LF\n"}},
      {"one-word line",
       files("JO,DOE\r\nMadonna\r\nAnn,Lee\r\n"),
       {"log items: 5, pairs: 2\n", "last pair: \"Madonna\",\"Ann\"\n",
        "the item count goes odd at line 2: \"Madonna\"\n",
        "the last item has no partner: a run fails reading a last name\n"}},
      {"two one-word lines: even, yet every pair after them is shifted",
       files("JO,DOE\r\nMadonna\r\nAnn,Lee\r\nCher\r\n"),
       {"log items: 6, pairs: 3\n", "last pair: \"Lee\",\"Cher\"\n",
        "the item count goes odd at line 2: \"Madonna\"\n"}},
      {"CR line ends, and a quoted item over two lines",
       files("A,B\rMadonna\r\"C\r\nD\",E\r"),
       {"log items: 5, pairs: 2\n", "the item count goes odd at line 2: \"Madonna\"\n"}},
      {"bytes reading ignores",
       files(std::string("JO,DOE\nX,Y\n\0\r\n\t\r\n\x1A"
                         "abc",
                         21),
             "text\x1A\x1A"),
       {"lines ended by LF alone: 2, the first at line 1 (LF alone ends no item: such lines run "
        "together)\n",
        "NUL bytes: 1, the first at line 3 (reading drops them)\n",
        "end-of-file mark 0x1A at byte 17: reading stops there; 3 bytes after it are ignored "
        "(text added after the mark is never read)\n",
        "blank last line: line 4 (reading takes it as one more, empty, item)\n",
        "target C:\\BBS\\ACK.TXT: exists, 6 bytes; the next line starts at the end-of-file mark "
        "at byte 4, and the file will end after it\n"}},
      {"visible configuration",
       [](MemoryHost& h) {
         h.addFile(config, "UPLOAD.LOG \t\r\nACK\x01.TXT\r\n");
         h.addFile("C:\\BBS\\UPLOAD.LOG \t", "");
       },
       {"Tavik.cfg line 1, the log:    \"UPLOAD.LOG \\t\"\n",
        "Tavik.cfg line 2, the target: \"ACK\\x01.TXT\"\n"}},
      {"no pair, and text after the mark",
       files("\x1A"
             "Bob,Smith\r\n"),
       {"warning: the log C:\\BBS\\UPLOAD.LOG: no pair in the log: a run thanks nobody, with "
        "both names empty\n",
        "warning: the log C:\\BBS\\UPLOAD.LOG: end-of-file mark 0x1A at byte 0: reading stops "
        "there; 11 bytes after it are ignored (text added after the mark is never read)\n",
        "not ok: 2 warnings above\n"}},
      {"LF CR at the end",
       files("JO,DOE\r\nA,B\n\r"),
       {"last pair: \"A\",\"B\"\n",
        "warning: the log C:\\BBS\\UPLOAD.LOG: the text ends in LF CR: that CR ends no line, "
        "so what is added next joins the last item\n",
        "not ok: 2 warnings above\n"}},
      {"an open quote at the end",
       files("JO,DOE\r\nA,\"B\r\nC"),
       {"warning: the log C:\\BBS\\UPLOAD.LOG: the text ends inside the quoted item that opens "
        "at line 2: what is added next becomes part of it\n",
        "not ok: 1 warning above\n"}},
      {"a closed quote at the end is no warning",
       files("JO,DOE\r\nA,\"B\r\nC\""),
       {"last pair: \"A\",\"B\\r\\nC\"\n", "\nok\n"}},
      {"a log that is a character device, reached by its name",
       [](MemoryHost& h) {
         h.addFile(config, "UPLOAD.LOG\r\nACK.TXT\r\n");
         // addFile gives back the file it made, so the setup can turn it into a device whose name
         // looks like a plain file's.
         h.addFile(log, "").device = true;
       },
       {"log C:\\BBS\\UPLOAD.LOG: a character device\n",
        "warning: the log C:\\BBS\\UPLOAD.LOG: no pair in the log: a run thanks nobody, with "
        "both names empty\n"}},
      {"target missing",
       files("JO,DOE\r\n"),
       {"target C:\\BBS\\ACK.TXT: does not exist; a run creates it\n", "ok\n"}},
  };
  for (const Case& c : cases) {
    const Outcome checked = check(c.setup);
    for (const std::string& line : c.lines) {
      EXPECT_NE(checked.output.find(line), std::string::npos) << c.name << ": no line\n"
                                                              << line << "in\n"
                                                              << checked.output;
    }
  }
}

// A run at the console holds for a key after its report; the check, which
// a sysop runs at the console, never does.
TEST(Check, NeverHoldsForAKey) {
  // With no files added, the check fails on opening the configuration. Both ends are set to the
  // console because endRun holds for a key only then; with either one false the test would prove
  // nothing.
  MemoryHost host;
  host.setConsole(true, true);
  EXPECT_EQ(exitStatus([&] { runCheck(host); }), 1);
  EXPECT_EQ(host.output(), expectedReport("File not found", openConfiguration));
  EXPECT_EQ(host.keyWaits(), 0);
}

}  // namespace
}  // namespace tavik
