// The whole job: configuration, log scan and the appended line, through the
// real binary.
#include "common/text_model.h"
#include "harness.h"

namespace tavik::systest {
namespace {

// The trailing 0x1A is the place where an append would begin, so a run that wrote to this target
// would overwrite it and the byte comparison would show the change.
const std::string kOldTarget = "Earlier line\r\n\x1a";

// Failures before the target is opened leave it byte for byte as it was and
// create nothing.
TEST(MainSequence, FailuresBeforeTheTargetLeaveItUntouched) {
  struct Row {
    std::string what;
    // Without a value the file is not created, while an empty string creates it with no bytes. The
    // first two rows differ just in this and fail at different steps.
    std::optional<std::string> config;
    std::optional<std::string> log;
    std::string message;
    // Four different reads end in "Input past end of file", so the message alone cannot tell where
    // the run stopped; the step can.
    std::string step;
  };
  const std::string cfg = "UPLOAD.LOG\r\nACK.TXT\r\n";
  // A lone LF does not end a line of Tavik.cfg: that row is one long first line, and the read of
  // the second name fails before a log is opened. Log items are taken in pairs, so A,B,C,D,E stops
  // at E, a first name without a last. Trailing spaces count as more data but hold no item, so
  // that row fails on the first name instead of ending normally. The literal is split after \x1a
  // because the hex escape would otherwise take in the A of ACK as a digit.
  const std::vector<Row> rows = {
      {"no Tavik.cfg", std::nullopt, "A,B\r\n", "File not found", "open config"},
      {"empty Tavik.cfg", "", "A,B\r\n", "Input past end of file", "read log name"},
      {"Tavik.cfg of a mark only", "\x1a" + cfg, "A,B\r\n", "Input past end of file",
       "read log name"},
      {"one line", "UPLOAD.LOG\r\n", "A,B\r\n", "Input past end of file", "read target name"},
      {"one line without line end", "UPLOAD.LOG", "A,B\r\n", "Input past end of file",
       "read target name"},
      {"LF line ends", "UPLOAD.LOG\nACK.TXT\n", "A,B\r\n", "Input past end of file",
       "read target name"},
      {"mark after line 1",
       "UPLOAD.LOG\r\n\x1a"
       "ACK.TXT\r\n",
       "A,B\r\n", "Input past end of file", "read target name"},
      {"line 1 empty", "\r\nACK.TXT\r\n", "A,B\r\n", "Bad file name or number", "open log"},
      {"log missing", cfg, std::nullopt, "File not found", "open log"},
      {"three items", cfg, "Joe,Smith\r\nAnn\r\n", "Input past end of file", "read last name"},
      {"one item", cfg, "Joe\r\n", "Input past end of file", "read last name"},
      {"odd items on one line", cfg, "A,B,C,D,E", "Input past end of file", "read last name"},
      {"only spaces after a pair", cfg, "Joe,Smith\r\n   ", "Input past end of file",
       "read first name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    if (row.config) writeFile(dir / "Tavik.cfg", *row.config);
    if (row.log) writeFile(dir / "UPLOAD.LOG", *row.log);
    writeFile(dir / "ACK.TXT", kOldTarget);
    // The listing is taken after the setup and holds names, so it catches created or removed
    // files; changed bytes are caught by the content checks further down.
    auto before = listDir(dir.path());
    expectFailureAt(runTavik(dir.path()), row.message, row.step);
    EXPECT_EQ(listDir(dir.path()), before);
    EXPECT_EQ(readFile(dir / "ACK.TXT"), kOldTarget);
    if (row.log) {
      EXPECT_EQ(readFile(dir / "UPLOAD.LOG"), *row.log);
    }
  }
}

TEST(MainSequence, FailuresAtTheTargetCreateNothing) {
  struct Row {
    std::string what;
    std::string target;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"line 2 empty", "", "Bad file name or number"},
      {"missing directory", "NODIR/ACK.TXT", "Path not found"},
      {"missing directory, backslash", "NODIR\\ACK.TXT", "Path not found"},
  };
  // The keys are looked up by the row's `what`, so the two texts must stay identical.
  const DosSkips notOnDos = {
      {"missing directory",
       "DOSBox refuses a create under a missing directory written with '/' as access denied"},
  };
  for (const auto& row : rows) {
    if (skipOnDos(notOnDos, row.what)) continue;
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", row.target);
    writeFile(dir / "UPLOAD.LOG", "A,B\r\n");
    auto before = listDir(dir.path());
    expectFailureAt(runTavik(dir.path()), row.message, "open target");
    EXPECT_EQ(listDir(dir.path()), before);
  }
}

// The lines are written out here in full so that a slip in ackLine() cannot
// hide one in the program.
TEST(MainSequence, WorkedExamples) {
  struct Row {
    std::string log, first, last, line;
    size_t size;
  };
  // The pad before the final dot is 41 - (2 x first + last) spaces, and none when that is
  // negative. JO DOE gives 41 - 7 = 34, and 13 + 15 letters give exactly 0, both 83 bytes long.
  // With 16 + 12 letters the sum is 44, so the line grows by 3 to 86.
  const std::vector<Row> rows = {
      {"JO,DOE\r\n", "JO", "DOE",
       " Uploaded by JO DOE..Thanks for the upload, JO" + std::string(34, ' ') + ".\r\n", 83},
      {"", "", "", " Uploaded by  ..Thanks for the upload, " + std::string(41, ' ') + ".\r\n", 83},
      {"ABCDEFGHIJKLM,NOPQRSTUVWXYZab\r\n", "ABCDEFGHIJKLM", "NOPQRSTUVWXYZab",
       " Uploaded by ABCDEFGHIJKLM NOPQRSTUVWXYZab..Thanks for the upload, ABCDEFGHIJKLM.\r\n", 83},
      {"ABCDEFGHIJKLMNOP,QRSTUVWXYZab\r\n", "ABCDEFGHIJKLMNOP", "QRSTUVWXYZab",
       " Uploaded by ABCDEFGHIJKLMNOP QRSTUVWXYZab..Thanks for the upload, "
       "ABCDEFGHIJKLMNOP.\r\n",
       86},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(show(row.log));
    // These two checks come before the run: the first guards the literal against a miscounted
    // blank, the second proves ackLine(), on which the other tests rely.
    ASSERT_EQ(row.line.size(), row.size);
    ASSERT_EQ(ackLine(row.first, row.last), row.line);
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", row.log);
    expectSuccess(runTavik(dir.path()));
    EXPECT_EQ(show(readFile(dir / "ACK.TXT")), show(row.line));
  }
}

TEST(MainSequence, LastPairOfTheLogIsTheUploader) {
  struct Row {
    std::string what;
    std::string log;
    std::string first, last;
  };
  // The text comes to 417,780 bytes, so neither the scan nor its position in the file may depend
  // on 16-bit sizes.
  std::string manyPairs;
  for (int i = 0; i < 20000; ++i)  // far past 64 KB
    manyPairs += "First" + std::to_string(i) + ",Last" + std::to_string(i) + "\r\n";
  // The 41 and 42 rows sit on both sides of the pad's zero point. In the wrap row the pad is 41 -
  // 32810 = -32769, which 16 bits would turn into 32767 blanks.
  const std::vector<Row> rows = {
      {"many pairs", manyPairs, "First19999", "Last19999"},
      {"pairs on one line", "A,B,C,D,E,F\r\n", "E", "F"},
      {"mark only", "\x1a", "", ""},
      {"mark before more pairs",
       "A,B\r\n\x1a"
       "C,D\r\n",
       "A", "B"},
      {"line end then mark", "Joe,Smith\r\n\x1a", "Joe", "Smith"},
      {"2 x first + last = 41", "ABCDEFGHIJ,ABCDEFGHIJABCDEFGHIJA\r\n", "ABCDEFGHIJ",
       "ABCDEFGHIJABCDEFGHIJA"},
      {"2 x first + last = 42", "ABCDEFGHIJ,ABCDEFGHIJABCDEFGHIJAB\r\n", "ABCDEFGHIJ",
       "ABCDEFGHIJABCDEFGHIJAB"},
      {"bytes above 0x7F count one each", "J\xc3\xb6rg,M\xfc\x80\xff\r\n", "J\xc3\xb6rg",
       "M\xfc\x80\xff"},
      {"names longer than the 512-byte buffer",
       std::string(300, 'f') + "," + std::string(700, 'l') + "\r\n", std::string(300, 'f'),
       std::string(700, 'l')},
      // 2 x 22 + 32766 would wrap a 16-bit pad count to a positive one.
      {"no 16-bit wrap", std::string(22, 'f') + "," + std::string(32766, 'l'), std::string(22, 'f'),
       std::string(32766, 'l')},
      {"both names of 32,766 bytes", std::string(32766, 'f') + "," + std::string(32766, 'l'),
       std::string(32766, 'f'), std::string(32766, 'l')},
  };
  const DosSkips notOnDos = {
      {"no 16-bit wrap", dosStringSpace},
      {"both names of 32,766 bytes", dosStringSpace},
  };
  for (const auto& row : rows) {
    if (skipOnDos(notOnDos, row.what)) continue;
    SCOPED_TRACE(row.what);
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", row.log);
    expectSuccess(runTavik(dir.path()));
    std::string got = readFile(dir / "ACK.TXT");
    std::string want = ackLine(row.first, row.last);
    EXPECT_EQ(got.size(), want.size());
    // Compared as a bool so that a mismatch prints the first 200 bytes instead of two texts of up
    // to some 98,000 bytes.
    EXPECT_TRUE(got == want) << show(got.substr(0, 200));
    EXPECT_EQ(readFile(dir / "UPLOAD.LOG"), row.log);
  }
}

// Where the new line starts in an existing target.
TEST(MainSequence, AppendStartsAtAMarkInTheLast128Bytes) {
  struct Row {
    size_t size;
    std::vector<size_t> marks;
    size_t start;  // where the line begins; the file ends right after it
  };
  // The search covers the bytes from size - 128 on, or the whole of a shorter file, and the first
  // mark found there wins. For 300 bytes it begins at 172, so a mark at 171 is missed and the line
  // goes to the end. With 200 bytes and start 100, the 83-byte line ends at 183, so the 17 old
  // bytes behind it must be cut off.
  const std::vector<Row> rows = {
      {0, {}, 0},
      {40, {}, 40},
      {300, {299}, 299},
      {300, {10}, 300},
      {200, {100, 190}, 100},
      {50, {20}, 20},
      {300, {172}, 172},
      {300, {171}, 300},
      {300, {171, 250}, 250},
      {127, {0}, 0},
      {128, {0}, 0},
      {129, {0}, 129},
      {1000, {900, 999}, 900},
      {600, {550}, 550},
      {513, {511, 512}, 511},
  };
  const std::string line = ackLine("Joe", "Smith");
  for (const auto& row : rows) {
    std::string old;
    // Letters never equal the mark, so the marks are exactly those of the row, and the changing
    // pattern reveals a start that is off by a few bytes.
    for (size_t i = 0; i < row.size; ++i) old += static_cast<char>('a' + i % 26);
    for (size_t m : row.marks) old[m] = '\x1a';
    SCOPED_TRACE(std::to_string(row.size) + " bytes, start " + std::to_string(row.start));
    // Checks the model against the hand-written start before the binary is judged by the same
    // figure.
    ASSERT_EQ(model::appendTo(old, line), old.substr(0, row.start) + line);
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
    writeFile(dir / "ACK.TXT", old);
    expectSuccess(runTavik(dir.path()));
    EXPECT_EQ(show(readFile(dir / "ACK.TXT")), show(old.substr(0, row.start) + line));
  }
}

TEST(MainSequence, MissingTargetIsCreatedWithTheLineAsItsContent) {
  TempDir dir;
  writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
  writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
  expectSuccess(runTavik(dir.path()));
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"ACK.TXT", "Tavik.cfg", "UPLOAD.LOG"}));
  EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine("Joe", "Smith"));
}

TEST(MainSequence, EachRunAppendsOneLine) {
  for (const std::string old : {"Header\r\n", "Head\x1a stale bytes"}) {
    SCOPED_TRACE(show(old));
    TempDir dir;
    writeConfig(dir.path(), "UPLOAD.LOG", "ACK.TXT");
    writeFile(dir / "ACK.TXT", old);
    writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
    expectSuccess(runTavik(dir.path()));
    // The log is replaced between the runs, and the second run must add a line for its last pair
    // alone, not one for Joe again.
    writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\nAnn,Lee\r\n");
    expectSuccess(runTavik(dir.path()));
    // Without a mark find() returns npos and the whole text is kept; with one, "Head" remains. The
    // first run overwrites the mark, so the second appends at the plain end.
    std::string kept = old.substr(0, old.find('\x1a'));
    EXPECT_EQ(show(readFile(dir / "ACK.TXT")),
              show(kept + ackLine("Joe", "Smith") + ackLine("Ann", "Lee")));
  }
}

TEST(MainSequence, LinesAfterTheSecondAreIgnored) {
  TempDir dir;
  // The third line would be a usable name and the fourth holds characters DOS forbids in one, so
  // neither a stray file nor an error may result.
  writeFile(dir / "Tavik.cfg", "UPLOAD.LOG\r\nACK.TXT\r\nOTHER.TXT\r\n<|>\"\r\n\x1a");
  writeFile(dir / "UPLOAD.LOG", "Joe,Smith\r\n");
  expectSuccess(runTavik(dir.path()));
  EXPECT_EQ(readFile(dir / "ACK.TXT"), ackLine("Joe", "Smith"));
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"ACK.TXT", "Tavik.cfg", "UPLOAD.LOG"}));
}

// The log is closed before the target is opened, so one file may be both; the
// second run then reads the first run's line back as items.
TEST(MainSequence, SameFileOnBothLines) {
  TempDir dir;
  // The second name differs in case and must reach the existing file; the final listing would show
  // a separate upload.log.
  writeFile(dir / "Tavik.cfg", "UPLOAD.LOG\r\nupload.log\r\n");
  std::string log = "Joe,Smith\r\n";
  writeFile(dir / "UPLOAD.LOG", log);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    expectSuccess(runTavik(dir.path()));
    // The model scans the text as it stood before this run, so the expected line must be added
    // afterwards. The line written for Joe Smith holds one comma and thus two items, which keeps
    // the pairs complete for the second run.
    auto scan = model::scanLog(log);
    ASSERT_FALSE(scan.failedStep);
    log += ackLine(scan.first, scan.last);
    EXPECT_EQ(show(readFile(dir / "UPLOAD.LOG")), show(log));
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"Tavik.cfg", "UPLOAD.LOG"}));
}

}  // namespace
}  // namespace tavik::systest
