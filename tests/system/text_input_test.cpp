// Line and item input as the whole program shows them: the names taken from
// Tavik.cfg and the uploader taken from the log.
#include <random>

#include "common/text_model.h"
#include "harness.h"

namespace tavik::systest {
namespace {

// What a run is expected to do.
struct Expect {
  // Decides which half of the struct counts: when set, the run must succeed and first and last are
  // compared; when empty, only message and step are.
  std::optional<std::string> appendedTo;  // host file that receives the line
  std::string first, last;
  std::string message;  // else the failure
  std::string step;
};
Expect line(std::string file, std::string first, std::string last) {
  return {std::move(file), std::move(first), std::move(last), "", ""};
}
Expect failure(std::string message, std::string step) {
  return {std::nullopt, "", "", std::move(message), std::move(step)};
}

// On success the file must equal one line exactly, so the target has to be absent or empty before
// the run. A missing file is replaced by a text no line can match, which makes it a failed
// comparison and keeps it distinct from an empty file.
void check(const fs::path& dir, const RunResult& run, const Expect& want) {
  if (!want.appendedTo) {
    expectFailureAt(run, want.message, want.step);
    return;
  }
  expectSuccess(run);
  EXPECT_EQ(show(readFileIfAny(dir / *want.appendedTo).value_or("(missing)")),
            show(ackLine(want.first, want.last)));
}

TEST(LineInput, ConfigurationLines) {
  struct Row {
    std::string what;
    std::string config;
    Expect want;
  };
  // "./" components are dropped from a name, so these lines stay short names.
  auto dots = [](size_t n) {
    std::string name;
    for (size_t i = 0; i < n; ++i) name += "./";
    return name;
  };
  const std::vector<Row> rows = {
      {"CR LF line ends", "LOG.TXT\r\nACK.TXT\r\n", line("ACK.TXT", "Joe", "Smith")},
      {"last line without line end", "LOG.TXT\r\nACK.TXT", line("ACK.TXT", "Joe", "Smith")},
      {"CR alone ends a line", "LOG.TXT\rACK.TXT\r", line("ACK.TXT", "Joe", "Smith")},
      {"NUL dropped", std::string("LO\0G.TXT\r\nACK.\0TXT\r\n", 20),
       line("ACK.TXT", "Joe", "Smith")},
      {"CR CR LF gives an empty line", "LOG.TXT\r\r\nACK.TXT\r\n",
       failure("Bad file name or number", "open target")},
      // A, an LF, then a CR that stays in the line: one line, so no second.
      {"CR after LF stays in the line", "A\n\rB\r\n",
       failure("Input past end of file", "read target name")},
      {"line starting with LF", "LOG.TXT\r\n\nACK.TXT\r\n",
       failure("Bad file name", "open target")},
      {"mark ends the data", "LOG.TXT\r\nACK\x1a.TXT\r\n", line("ACK", "Joe", "Smith")},
      {"blanks are part of a name", "LOG.TXT\r\n ack.txt\r\n", line(" ack.txt", "Joe", "Smith")},
      {"a 600-byte line is read whole", dots(300) + "LOG.TXT\r\nACK.TXT\r\n",
       line("ACK.TXT", "Joe", "Smith")},
      {"a line of 32,766 bytes is read", dots(16378) + "LOGFIL.TXT\r\nACK.TXT\r\n",
       line("ACK.TXT", "Ann", "Lee")},
      {"a line of 32,767 bytes is refused", std::string(32767, 'a') + "\r\nACK.TXT\r\n",
       failure("Illegal function call", "read log name")},
  };
  // Rows are picked by their description, so a row that is reworded needs the same change here or
  // it is no longer skipped.
  const DosSkips notOnDos = {
      {"a line of 32,766 bytes is read", dosStringSpace},
      {"blanks are part of a name", "DOSBox drops the leading blank of a file name"},
  };
  for (const auto& row : rows) {
    if (skipOnDos(notOnDos, row.what)) continue;
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeFile(dir / "Tavik.cfg", row.config);
    writeFile(dir / "LOG.TXT", "Joe,Smith\r\n");
    writeFile(dir / "A", "Ann,Other\r\n");  // reached only if LF ended line 1
    // Holds other names than LOG.TXT, so the expected Ann and Lee show that the run opened the
    // file named at the very end of the long line.
    writeFile(dir / "LOGFIL.TXT", "Ann,Lee\r\n");
    check(dir.path(), runTavik(dir.path()), row.want);
  }
}

// The item rules through the whole program.  Each log is built so that the
// item under test lands in the last pair, or so that a wrong item count ends
// differently.
TEST(ItemInput, ItemRulesThroughTheWholeRun) {
  struct Row {
    std::string what;
    std::string log;
    Expect want;
  };
  auto pair = [](std::string first, std::string last) {
    return line("ACK.TXT", std::move(first), std::move(last));
  };
  // The outcome of an odd number of items: the last one is taken as a first name and no item is
  // left for its partner. "A,B,\r\n" has three, A, B and an empty one, while in "A,B," the data
  // ends right after the comma and the count stays at two.
  const Expect odd = failure("Input past end of file", "read last name");
  // A quote opens a quoted item only as the first byte after spaces. After a tab the item is read
  // as unquoted, so in the row "quote after a tab" the comma ends the raw text at tab, quote, a;
  // the trimming then drops the tab and the quote and leaves a, and the next item is b with its
  // quote. The length limit applies to the raw text, which includes the opening quote: one quote
  // and 32,766 letters make 32,767 bytes and are refused, though the item itself would fit.
  const std::vector<Row> rows = {
      {"line end consumed with the item", "Joe,Smith\r\n", pair("Joe", "Smith")},
      {"leading and trailing spaces", "  Joe  ,  Smith  \r\n", pair("Joe", "Smith")},
      {"space inside an item", "Joe Smith,X\r\n", pair("Joe Smith", "X")},
      {"quotes carry comma and space", "\"Smith, Joe\",X\r\n", pair("Smith, Joe", "X")},
      {"spaces after closing quote", "\"Joe\" ,\"Smith\"\r\n", pair("Joe", "Smith")},
      {"quote inside an unquoted item", "Jo\"e,Sm\"ith\r\n", pair("Jo\"e", "Sm\"ith")},
      {"two commas give an empty item", "X,Joe,,Smith\r\n", pair("", "Smith")},
      {"comma before the line end", "Joe,\r\n", pair("Joe", "")},
      {"empty line is one empty item", "\r\nA\r\n", pair("", "A")},
      {"line of spaces is one empty item", "  \r\nA\r\n", pair("", "A")},
      {"lone LF does not end an item", "Joe\nSmith,X\r\n", pair("JoeSmith", "X")},
      {"LF then CR both dropped", "Jo\n\re,X\r\n", pair("Joe", "X")},
      {"LF-only line ends run items together", "A,B\nC,D\n", odd},
      {"LF-only line ends, even", "B\nC,D\n", pair("BC", "D")},
      {"CR-only line ends", "A,B\rC,D\r", pair("C", "D")},
      {"line end inside quotes", "\"Joe\r\nSmith\",X\r\n", pair("Joe\r\nSmith", "X")},
      {"byte after closing quote starts an item", "\"Joe\"Smith\r\n", pair("Joe", "Smith")},
      {"unclosed quote runs to the end", "A,\"Joe\r\n", pair("A", "Joe\r\n")},
      {"unclosed quote stops at a mark",
       "A,\"Jo\x1a"
       "e\"\r\n",
       pair("A", "Jo")},
      {"leading tab removed, trailing tab kept", "\tJoe\t,X\r\n", pair("Joe\t", "X")},
      {"tab after closing quote is an item", "\"abc\"\t,x\r\n", odd},
      {"quote after a tab", "\t\"a,b\"", pair("a", "b\"")},
      {"tab then quote cuts at the next quote", "X,\t\"ab\"cd\r\n", pair("X", "ab")},
      {"last item needs no line end", "Joe,Smith", pair("Joe", "Smith")},
      {"comma at the very end adds no item", "A,B,", pair("A", "B")},
      {"comma then line end adds an item", "A,B,\r\n", odd},
      {"nothing after a mark is read", "X,Joe\x1a,Smith\r\n", pair("X", "Joe")},
      {"NUL dropped", std::string("Jo\0e,Smi\0th\r\n", 13), pair("Joe", "Smith")},
      {"NUL dropped inside quotes", std::string("\"Jo\0e\",X\r\n", 10), pair("Joe", "X")},
      {"only spaces after the last pair", "Joe,Smith\r\n   ",
       failure("Input past end of file", "read first name")},
      {"blank last line is one more item", "Joe,Smith\r\n\r\n", odd},
      {"item longer than 255 bytes", std::string(400, 'x') + ",y",
       pair(std::string(400, 'x'), "y")},
      {"item of 32,766 bytes", "a," + std::string(32766, 'z'), pair("a", std::string(32766, 'z'))},
      {"item of 32,767 bytes", "a," + std::string(32767, 'z'),
       failure("Illegal function call", "read last name")},
      {"quoted raw text of 32,767 bytes", "\"" + std::string(32766, 'z') + "\",b",
       failure("Illegal function call", "read first name")},
  };
  const DosSkips notOnDos = {{"item of 32,766 bytes", dosStringSpace}};
  for (const auto& row : rows) {
    if (skipOnDos(notOnDos, row.what)) continue;
    SCOPED_TRACE(row.what);
    // The model used by the random test agrees with every row.
    auto scan = model::scanLog(row.log);
    if (row.want.appendedTo) {
      EXPECT_FALSE(scan.failedStep);
      EXPECT_EQ(show(scan.first), show(row.want.first));
      EXPECT_EQ(show(scan.last), show(row.want.last));
    } else if (row.want.message == "Input past end of file") {
      // The model has no length limit, so rows that end in "Illegal function call" are not
      // compared with it. Comparing the optional itself also fails a scan that reports no failure
      // at all.
      EXPECT_EQ(scan.failedStep, row.want.step);
    }
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", row.log);
    // The target exists and is empty beforehand, so a successful run must leave exactly one line
    // in it, and a failed one must leave it there, still empty.
    writeFile(dir / "ACK.TXT", "");
    RunResult run = runTavik(dir.path());
    check(dir.path(), run, row.want);
    if (!row.want.appendedTo) {
      EXPECT_EQ(readFile(dir / "ACK.TXT"), "");
    }
  }
}

// The log is read 512 bytes at a time; the rules hold where a line end, a
// quote or a mark falls on either side of a block's edge.
TEST(ItemInput, ConstructsAcrossTheBlockEdge) {
  const std::vector<std::string> constructs = {
      "X,Y\r\n", "\"Q,\r\nR\",S\r\n", "\x1aZ,Z\r\n", "A\n\rB,C\r\n", "  \t\"x\" , y \r\n",
  };
  for (const auto& construct : constructs) {
    // The first pair takes 2 bytes for "F,", at - 4 for the filler and 2 for CR LF, which is `at`
    // in all. With 513 its own CR is byte 511 and its LF byte 512, on either side of the edge;
    // with 512 the construct opens the second block.
    for (size_t at = 506; at <= 514; ++at) {
      // A first pair of `at` bytes puts the construct at byte `at`.
      std::string log = "F," + std::string(at - 4, 'p') + "\r\n" + construct;
      SCOPED_TRACE(show(construct) + " at " + std::to_string(at));
      auto scan = model::scanLog(log);
      // Each construct must leave complete pairs. The one that starts with a mark adds none, so
      // there the result is the first pair, F and the filler.
      ASSERT_FALSE(scan.failedStep);
      TempDir dir;
      writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
      writeFile(dir / "UPLOAD.LOG", log);
      expectSuccess(runTavik(dir.path()));
      EXPECT_EQ(show(readFile(dir / "ACK.TXT")), show(ackLine(scan.first, scan.last)));
    }
  }
  // Tavik.cfg is read through the same blocks: its line end across the edge.
  for (size_t length = 508; length <= 513; ++length) {
    SCOPED_TRACE("line 1 of " + std::to_string(length) + " bytes");
    // Each "./" adds two bytes, so the seven-byte name serves odd lengths and the eight-byte name
    // even ones. At length 511 the CR is the last byte of the first block and the LF the first of
    // the second.
    std::string line1 = (length % 2) ? "LOG.TXT" : "LOGS.TXT";  // after "./" pairs
    while (line1.size() < length) line1 = "./" + line1;
    ASSERT_EQ(line1.size(), length);
    TempDir dir;
    writeFile(dir / "Tavik.cfg", line1 + "\r\nACK.TXT\r\n");
    writeFile(dir / "LOG.TXT", "Joe,Smith\r\n");
    writeFile(dir / "LOGS.TXT", "Joe,Smith\r\n");
    expectSuccess(runTavik(dir.path()));
    EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine("Joe", "Smith"));
  }
}

// Generated logs and targets against the model.
TEST(ItemInput, RandomLogsMatchTheModel) {
  const unsigned seed = 20261222;
  // Both generators draw from this one engine, so an added, removed or reordered draw changes
  // every case that follows it.
  std::mt19937 gen(seed);
  // The explicit length keeps the NUL inside the set; without it the string would stop after CR
  // LF.
  const std::string logBytes = std::string("\r\n\0\x1a\",  \tabZ", 13);
  // Weights go by position in logBytes: the mark has 1 and the comma 10, so that most logs get
  // several items before a mark cuts them off.
  const std::vector<int> logWeights = {8, 8, 2, 1, 6, 10, 8, 8, 4, 10, 10, 4};
  std::discrete_distribution<size_t> pickLog(logWeights.begin(), logWeights.end());
  // Mostly the bytes with a role in items; now and then any bytes at all.
  auto randomLog = [&] {
    std::string log;
    size_t length = std::uniform_int_distribution<size_t>(0, 48)(gen);
    bool garbage = gen() % 5 == 0;
    for (size_t i = 0; i < length; ++i)
      log += garbage ? static_cast<char>(gen() % 256) : logBytes[pickLog(gen)];
    return log;
  };
  auto randomTarget = [&]() -> std::optional<std::string> {
    // One target in four does not exist. The others get up to two marks anywhere in up to 400
    // bytes, so some fall before the last 128 and must be kept as data: in 400 bytes the search
    // starts at byte 272, and a mark at 100 stays. The check for an empty string keeps the modulo
    // below from dividing by zero.
    if (gen() % 4 == 0) return std::nullopt;
    std::string old;
    size_t length = std::uniform_int_distribution<size_t>(0, 400)(gen);
    for (size_t i = 0; i < length; ++i) old += "ab\r\n ."[gen() % 6];
    for (auto marks = gen() % 3; marks > 0 && !old.empty(); --marks)
      old[gen() % old.size()] = '\x1a';
    return old;
  };

  for (int i = 0; i < 250; ++i) {
    std::string log = randomLog();
    auto old = randomTarget();
    SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i) + " log \"" +
                 show(log) + "\"");
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", log);
    if (old) writeFile(dir / "ACK.TXT", *old);
    RunResult run = runTavik(dir.path());
    // An empty log is a valid case: the scan loop never runs, no step fails, and the line is
    // expected with two empty names.
    auto scan = model::scanLog(log);
    if (scan.failedStep) {
      expectFailureAt(run, scan.error == 5 ? "Illegal function call" : "Input past end of file",
                      *scan.failedStep);
      // Compares optionals, so a target that was absent must still be absent after a failed run,
      // not merely empty.
      EXPECT_EQ(readFileIfAny(dir / "ACK.TXT"), old);
    } else {
      expectSuccess(run);
      // An absent target counts as empty content, so a fresh file must hold the line alone.
      EXPECT_EQ(show(readFileIfAny(dir / "ACK.TXT").value_or("(missing)")),
                show(model::appendTo(old.value_or(""), ackLine(scan.first, scan.last))));
    }
    if (::testing::Test::HasFailure()) break;  // one case is enough to read
  }
}

}  // namespace
}  // namespace tavik::systest
