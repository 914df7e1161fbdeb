// The DOS-side tests: what only DOS has, run on TAVIK.EXE in DOSBox through
// the launcher (tests/system/dos/dosbox run), and TAVIK.EXE against the
// native tavik on random logs and targets.
//
//   tavik_dos_tests --launcher="tests/system/dos/dosbox run" --tavik=TAVIK.EXE
//                   --helper=DOSHELP.EXE --host-checks=DOSCHECK.EXE
//                   --native=build/tavik [--measure]
//
// --measure finds the longest texts a run takes at the least and at full
// memory (Memory.TheLongestTextsAsTheReadmeSays) instead of checking the
// README's figures only.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
  std::vector<std::string> launcher;
  std::string tavik, helper, hostChecks, native;
  bool measure = false;
};
Options& options() {
  static Options o;
  return o;
}

struct Result {
  std::string out;
  int status = -1;
};

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/tvdXXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::optional<std::string> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under a directory with its bytes.
// (The lock files that the native tavik keeps beside the files it writes,
// ".NAME.lock", are left out: DOS has none.)
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with(".") && name.ends_with(".lock")) continue;
    const std::string rel = fs::relative(e.path(), dir).string();
    files[rel] = e.is_directory() ? "<dir>" : readFile(e.path()).value_or("?");
  }
  return files;
}

// Runs `words` in `dir` with stdin from /dev/null; stdout and status.
Result run(const fs::path& dir, std::vector<std::string> words) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::freopen("/dev/null", "r", stdin);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Result r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A run in DOSBox: DOS commands before and after, then the program's words.
Result dos(const fs::path& dir, const std::vector<std::string>& before = {},
           const std::vector<std::string>& arguments = {},
           const std::vector<std::string>& after = {}, const std::string& program = "") {
  std::vector<std::string> words = options().launcher;
  // "-c" among the commands before: the run stays at the console.
  for (const auto& b : before) {
    if (b == "-c") {
      words.push_back(b);
    } else {
      words.insert(words.end(), {"-b", b});
    }
  }
  for (const auto& a : after) words.insert(words.end(), {"-a", a});
  words.push_back(program.empty() ? options().tavik : program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run(dir, words);
}

std::string helperOut(const std::vector<std::string>& arguments) {
  TempDir dir;
  return dos(dir.path(), {}, arguments, {}, options().helper).out;
}

std::string show(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      s.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "[%02X]", c);
      s += hex;
    }
  }
  return s;
}

std::string ackLine(const std::string& first, const std::string& last) {
  std::string line = " Uploaded by " + first + " " + last + "..Thanks for the upload, " + first;
  const long pad = 41 - 2 * static_cast<long>(first.size()) - static_cast<long>(last.size());
  if (pad > 0) line += std::string(static_cast<std::size_t>(pad), ' ');
  return line + ".\r\n";
}

void writeExample(const TempDir& dir, const std::string& target = "ACK.TXT") {
  writeFile(dir / "TAVIK.CFG", "UPLOAD.LOG\r\n" + target + "\r\n");
  writeFile(dir / "UPLOAD.LOG", "\"Ada\",\"Lindqvist\"\r\nJO,DOE\r\n\x1A");
}

// The code base of a report: four uppercase hexadecimal digits.
std::string codeBaseOf(const std::string& report) {
  static const std::regex shape(
      "\r\n[^\r\n]+ in module TAVIK    at address ([0-9A-F]{4}):[0-9A-F]{4}\r\n");
  std::smatch m;
  if (!std::regex_search(report, m, shape)) return "";
  return m[1];
}

// The report's code base is the host's own; everything else must match.
std::string withoutCodeBase(const std::string& out) {
  return std::regex_replace(out, std::regex("at address [0-9A-F]{4}:"), "at address ....:");
}

const std::string versionReport = "\r\nRequires DOS 2.10 or later\r\n";

// The versions: below 2 nothing at all, below 2.10 the report without
// location, from 2.10 on the whole run, with the calls of each version (2.10
// creates with an existence test and 3Ch, 3.30 with 5Bh).
TEST(Versions, EachVersionGetsItsAnswer) {
  struct Row {
    std::string version;  // empty: DOSBox's own, 5.00
    bool runs;
    std::string out;
    int status;
  };
  const std::vector<Row> rows = {
      {"1 0", false, "", 0},
      {"2 0", false, versionReport, 1},
      {"2 9", false, versionReport, 1},
      {"2 10", true, "", 0},
      {"3 0", true, "", 0},
      {"3 30", true, "", 0},
      {"", true, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("DOS " + row.version);
    for (bool targetExists : {true, false}) {
      TempDir dir;
      writeExample(dir);
      if (targetExists) writeFile(dir / "ACK.TXT", "old\r\n");
      const std::vector<std::string> before =
          row.version.empty() ? std::vector<std::string>{}
                              : std::vector<std::string>{"ver set " + row.version};
      const Result r = dos(dir.path(), before, {}, {"ver set 5 0"});
      EXPECT_EQ(show(r.out), show(row.out));
      EXPECT_EQ(r.status, row.status);
      const std::string old = targetExists ? "old\r\n" : "";
      const auto ack = readFile(dir / "ACK.TXT");
      if (row.runs) {
        EXPECT_EQ(show(ack.value_or("(missing)")), show(old + ackLine("JO", "DOE")));
      } else {
        EXPECT_EQ(ack.has_value(), targetExists);
        if (ack) {
          EXPECT_EQ(*ack, old);
        }
      }
    }
  }
}

// The critical-error handler, called as DOS 3 and DOS 2 would call it, and
// the hardware table it leads to (DOSCHECK writes a line a check).
TEST(CriticalErrors, AnsweredAsEachVersionAllows) {
  if (options().hostChecks.empty()) GTEST_SKIP() << "no --host-checks=PATH";
  TempDir dir;
  const Result r = dos(dir.path(), {}, {}, {}, options().hostChecks);
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  int ok = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ok ", 0) == 0) {
      ++ok;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(ok, 22) << show(r.out);
}

// The report when Tavik.cfg is missing, byte for byte, with this run's code
// base; the code base is the same in every run at the same place in memory,
// and a program kept resident below moves it up by at least its size.
TEST(CodeBase, IsWhereTheCodeWasLoaded) {
  TempDir dir;
  const Result first = dos(dir.path());
  const std::string base = codeBaseOf(first.out);
  ASSERT_EQ(base.size(), 4u) << show(first.out);
  EXPECT_EQ(first.out, "\r\nFile not found in module TAVIK    at address " + base + ":0010\r\n");
  EXPECT_EQ(first.status, 1);
  EXPECT_NE(base, "1F4A");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(codeBaseOf(dos(dir.path()).out), base);

  // --check ends with the report a run would give: the same code base.
  writeExample(dir);
  writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\nMadonna\r\n");
  const Result check = dos(dir.path(), {}, {"--check"});
  EXPECT_EQ(codeBaseOf(check.out), base) << show(check.out);
  EXPECT_EQ(check.status, 1);
}

// The extended break setting is the one found at start-up after every end
// that the rules let put it back: the normal end and a located report.  The
// version report comes before it is switched off, and leaves it as it is.
TEST(BreakSetting, PutBackAtTheEnd) {
  ASSERT_EQ(helperOut({"BREAK"}).empty(), false);
  for (const std::string setting : {"ON", "OFF"}) {
    SCOPED_TRACE("BREAK " + setting);
    struct Row {
      std::string what;
      std::vector<std::string> before;
      bool example;
    };
    const std::vector<Row> rows = {
        {"normal end", {}, true},
        {"report with location", {}, false},
        {"version report", {"ver set 2 0"}, true},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      TempDir dir;
      if (row.example) writeExample(dir);
      dos(dir.path(), {}, {"BREAK", setting}, {}, options().helper);
      const Result r = dos(dir.path(), row.before, {}, {"ver set 5 0"});
      EXPECT_EQ(r.status, row.what == "normal end" ? 0 : 1) << show(r.out);
      EXPECT_EQ(helperOut({"BREAK"}), setting + "\r\n");
    }
  }
  dos(TempDir().path(), {}, {"BREAK", "OFF"}, {}, options().helper);
}

// File names as DOS sees them: DOSBox shows a long host name by a short one
// (UPLOAD~1.TXT), any case as upper case; a long name written in full is cut
// to 8.3 first and so does not reach its file; a new file gets the 8.3 name.
TEST(Names, EightDotThreeAsDosSeesThem) {
  struct Row {
    std::string what, hostLog, logName, target, created, message;
  };
  const std::vector<Row> rows = {
      {"short name of a long host name", "UploadLogFile.txt", "UPLOAD~1.TXT", "ACK.TXT", "ACK.TXT",
       ""},
      {"lower-case host name", "upload.log", "UPLOAD.LOG", "ack.txt", "ACK.TXT", ""},
      {"long name written in full", "UploadLogFile", "UploadLogFile", "ACK.TXT", "",
       "File not found"},
      {"a new target gets its cut", "UPLOAD.LOG", "UPLOAD.LOG", "NewTargetFile", "NEWTARGE.TFI",
       ""},
      {"directories are cut too", "UPLOAD.LOG", "UPLOAD.LOG", "Uploads\\ack.txt", "UPLOADS/ACK.TXT",
       ""},
      {"drive and directory written", "UPLOAD.LOG", "C:\\UPLOAD.LOG", "c:..\\ACK.TXT", "ACK.TXT",
       "Bad file name"},
      {"a drive DOSBox does not have", "UPLOAD.LOG", "UPLOAD.LOG", "Q:ACK.TXT", "",
       "Device unavailable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    fs::create_directory(dir / "UPLOADS");
    writeFile(dir / "TAVIK.CFG", row.logName + "\r\n" + row.target + "\r\n");
    writeFile(dir / row.hostLog, "JO,DOE\r\n");
    const Result r = dos(dir.path());
    if (row.message.empty()) {
      EXPECT_EQ(show(r.out), "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(show(readFile(dir / row.created).value_or("(missing)")),
                show(ackLine("JO", "DOE")));
    } else {
      EXPECT_NE(r.out.find("\r\n" + row.message + " in module"), std::string::npos) << show(r.out);
      EXPECT_EQ(r.status, 1);
    }
  }
}

// A '/' separates the parts of a name as a backslash does, for the log and the
// target alike: a missing directory is "Path not found", a missing file in a
// present one "File not found" (the log) or a new file (the target), and a
// present file is reached.  An empty part, and a name that ends in a
// separator (a directory's), get the answers of every other host, where
// DOSBox by itself would drop them and open the file.  Each row gives what
// the native tavik gives in the same directory; the rows from the root are
// DOS's own.
TEST(Names, SlashesSeparatePartsAsBackslashesDo) {
  struct Row {
    std::string what, log, target;
    std::string message = {}, location = {};  // the report, or none
    std::string file = {}, bytes = {};  // after a run without one: the target's path and bytes
    bool fromRoot = false;
  };
  const std::vector<Row> rows = {
      {"log in a missing directory", "NODIR/LOG.TXT", "ACK.TXT", "Path not found", "0040"},
      {"log two directories down, the first missing", "nodir/sub/upload.log", "ACK.TXT",
       "Path not found", "0040"},
      {"missing log in a present directory", "UPLOADS/NOLOG.TXT", "ACK.TXT", "File not found",
       "0040"},
      {"present log", "uploads/upload.log", "ACK.TXT", "", "", "ACK.TXT", ackLine("ANN", "LEE")},
      {"present log through .. and both separators", "UPLOADS\\SUB/../UPLOAD.LOG", "ACK.TXT", "",
       "", "ACK.TXT", ackLine("ANN", "LEE")},
      {"target in a missing directory", "UPLOAD.LOG", "nodir/ack.txt", "Path not found", "007C"},
      {"target below a missing directory", "UPLOAD.LOG", "UPLOADS/NODIR/ACK.TXT", "Path not found",
       "007C"},
      {"new target in a present directory", "UPLOAD.LOG", "uploads/NEW.TXT", "", "",
       "UPLOADS/NEW.TXT", ackLine("JO", "DOE")},
      {"present target", "UPLOAD.LOG", "uploads/ack.txt", "", "", "UPLOADS/ACK.TXT",
       "old\r\n" + ackLine("JO", "DOE")},
      {"new target, separators mixed", "UPLOADS/UPLOAD.LOG", "UPLOADS/SUB\\ACK.TXT", "", "",
       "UPLOADS/SUB/ACK.TXT", ackLine("ANN", "LEE")},
      {"log ending in a separator", "UPLOAD.LOG/", "ACK.TXT", "Path not found", "0040"},
      {"present directory as the log", "UPLOADS/SUB/", "ACK.TXT", "Path/File access error", "0040"},
      {"missing directory as the target", "UPLOAD.LOG", "NODIR/", "Path not found", "007C"},
      {"present directory as the target", "UPLOAD.LOG", "uploads\\", "Path/File access error",
       "007C"},
      {"present target ending in a separator", "UPLOAD.LOG", "UPLOADS/ACK.TXT/.", "Path not found",
       "007C"},
      {"empty part in the log's name", "UPLOADS//UPLOAD.LOG", "ACK.TXT", "Path not found", "0040"},
      {"empty part in a new target's name", "UPLOAD.LOG", "UPLOADS/\\NEW.TXT", "Path not found",
       "007C"},
      {"log from the root, missing directory", "C:/NODIR/LOG.TXT", "ACK.TXT", "Path not found",
       "0040", "", "", true},
      {"the root as the log", "/", "ACK.TXT", "Path/File access error", "0040", "", "", true},
      {"log and target from the root", "/UPLOADS/UPLOAD.LOG", "C:/UPLOADS/ACK.TXT", "", "",
       "UPLOADS/ACK.TXT", "old\r\n" + ackLine("ANN", "LEE"), true},
  };
  const auto prepare = [](const TempDir& dir, const Row& row) {
    fs::create_directories(dir / "UPLOADS/SUB");
    writeFile(dir / "TAVIK.CFG", row.log + "\r\n" + row.target + "\r\n");
    writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\n");
    writeFile(dir / "UPLOADS/UPLOAD.LOG", "ANN,LEE\r\n");
    writeFile(dir / "UPLOADS/ACK.TXT", "old\r\n");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    prepare(dir, row);
    const Result r = dos(dir.path());
    if (row.message.empty()) {
      EXPECT_EQ(show(r.out), "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(show(readFile(dir / row.file).value_or("(missing)")), show(row.bytes));
    } else {
      EXPECT_EQ(show(r.out), show("\r\n" + row.message + " in module TAVIK    at address " +
                                  codeBaseOf(r.out) + ":" + row.location + "\r\n"));
      EXPECT_EQ(r.status, 1);
    }
    if (row.fromRoot || options().native.empty()) continue;
    TempDir native;
    prepare(native, row);
    const Result n = run(native.path(), {options().native});
    EXPECT_EQ(show(withoutCodeBase(r.out)), show(withoutCodeBase(n.out)));
    EXPECT_EQ(r.status, n.status);
    EXPECT_EQ(snapshot(dir.path()), snapshot(native.path()));
  }
}

// DOS's devices: NUL, CON and COM1 by their DOS names, in any directory; the
// device names with a colon reach the devices a mode accepts (COM1: and
// COM2: in both modes) and refuse the others.  DOSBox's serial ports (the
// "dummy" kind) refuse every write, so a line to one is 57 at the first
// print.  (DOSBox's NUL reads as endless zero bytes, where DOS's reads
// nothing, so NUL is not tried as the log here.)
TEST(Devices, NulConAndTheSerialPorts) {
  struct Row {
    std::string what, log, target, message;
  };
  const std::vector<Row> rows = {
      {"NUL as the target", "UPLOAD.LOG", "NUL", ""},
      {"NUL in a directory", "UPLOAD.LOG", "UPLOADS\\NUL", ""},
      {"CON as the target", "UPLOAD.LOG", "CON", ""},
      {"COM1 as the target", "UPLOAD.LOG", "COM1", "Device I/O error"},
      {"COM1: as the target", "UPLOAD.LOG", "COM1:", "Device I/O error"},
      {"COM2: as the target", "UPLOAD.LOG", "com2:9600,n,8,1", "Device I/O error"},
      {"KYBD: as the target", "UPLOAD.LOG", "KYBD:", "Bad file mode"},
      {"SCRN: as the target", "UPLOAD.LOG", "SCRN:", "Bad file mode"},
      {"LPT1: as the log", "LPT1:", "ACK.TXT", "Bad file mode"},
      {"PIPE: as the target", "UPLOAD.LOG", "PIPE:", "Device unavailable"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    fs::create_directory(dir / "UPLOADS");
    writeFile(dir / "TAVIK.CFG", row.log + "\r\n" + row.target + "\r\n");
    writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\n");
    const Result r = dos(dir.path());
    if (row.message.empty()) {
      EXPECT_EQ(show(r.out), "");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_NE(r.out.find("\r\n" + row.message + " in module"), std::string::npos) << show(r.out);
      EXPECT_EQ(r.status, 1);
    }
    // Nothing but the two files: no file was made for a device.
    EXPECT_EQ(snapshot(dir.path()).size(), 3u);
  }
}

// ---- Memory -----------------------------------------------------------------

// The memory a run needs: what the header of TAVIK.EXE asks DOS for, with
// the 256-byte program segment prefix.  DOSBox's loader sets aside the image
// in whole 512-byte pages: it does not take off what the last page lacks
// (measured: two builds whose last pages held 352 and 16 bytes needed 22 and
// 31 paragraphs beyond the exact image, that is, up to the page's end).
unsigned neededParagraphs(const std::string& exe) {
  const std::string h = readFile(exe).value_or("").substr(0, 12);
  if (h.size() < 12) return 0;
  const auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(h[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(h[at + 1])) << 8;
  };
  const unsigned lastPage = word(2), pages = word(4), header = word(8), minimum = word(10);
  if (lastPage >= 512) return 0;
  const unsigned image = pages * 512 - header * 16;
  return 16 + image / 16 + minimum;
}

// A run of TAVIK.EXE with exactly `paragraphs` of memory, its PSP included
// (DOSHELP RUN lays the free memory out so), or with all the memory DOS has
// when `paragraphs` is 0.
Result dosIn(const fs::path& dir, unsigned paragraphs,
             const std::vector<std::string>& arguments = {}) {
  if (paragraphs == 0) return dos(dir, {}, arguments);
  std::vector<std::string> words = options().launcher;
  words.insert(words.end(),
               {"-y", options().tavik, options().helper, "RUN", std::to_string(paragraphs),
                "Y:\\" + fs::path(options().tavik).filename().string()});
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run(dir, words);
}

// DOS loads TAVIK.EXE in the memory its header asks for, and not in a
// paragraph less; in that memory the example runs through, and so do
// --check and --record on it.
TEST(Memory, ARunNeedsWhatItsHeaderAsks) {
  const unsigned needed = neededParagraphs(options().tavik);
  ASSERT_GT(needed, 0u);
  std::printf("TAVIK.EXE asks for %u bytes with its PSP\n", needed * 16);
  TempDir dir;
  writeExample(dir);
  const Result refused = dosIn(dir.path(), needed - 1);
  EXPECT_EQ(show(refused.out), "EXEC error 8[0D][0A]");
  EXPECT_FALSE(fs::exists(dir / "ACK.TXT"));
  const Result example = dosIn(dir.path(), needed);
  EXPECT_EQ(show(example.out), "");
  EXPECT_EQ(example.status, 0);
  EXPECT_EQ(show(readFile(dir / "ACK.TXT").value_or("(missing)")), show(ackLine("JO", "DOE")));

  const Result check = dosIn(dir.path(), needed, {"--check"});
  EXPECT_EQ(check.status, 0) << show(check.out);
  EXPECT_NE(check.out.find("last pair: \"JO\",\"DOE\""), std::string::npos) << show(check.out);

  TempDir recorded;
  writeExample(recorded);
  const Result record = dosIn(recorded.path(), needed, {"--record", "Ann", "Lee"});
  EXPECT_EQ(show(record.out), "");
  EXPECT_EQ(record.status, 0);
  EXPECT_EQ(show(readFile(recorded / "ACK.TXT").value_or("(missing)")),
            show(ackLine("Ann", "Lee")));
}

// In the least memory and in all of it, a line or an item runs into the
// limit of 32,766 bytes before it runs out of string space: the 32,767th
// byte is 5 "Illegal function call", as on every host, not 14.
TEST(Memory, TheLongestTextReachesTheLimit) {
  struct Row {
    std::string what, config, log, location;
  };
  const std::string longest(32767, 'a');
  const std::vector<Row> rows = {
      {"line", longest + "\r\nACK.TXT\r\n", "", "001C"},
      {"unquoted item", "UPLOAD.LOG\r\nACK.TXT\r\n", longest + ",B\r\n", "0058"},
      {"quoted item", "UPLOAD.LOG\r\nACK.TXT\r\n", "\"" + longest + "\",B\r\n", "0058"},
  };
  for (const unsigned paragraphs : {neededParagraphs(options().tavik), 0u}) {
    SCOPED_TRACE(paragraphs ? "least memory" : "full memory");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      TempDir dir;
      writeFile(dir / "TAVIK.CFG", row.config);
      writeFile(dir / "UPLOAD.LOG", row.log);
      const Result r = dosIn(dir.path(), paragraphs);
      EXPECT_EQ(show(r.out), show("\r\nIllegal function call in module TAVIK    at address " +
                                  codeBaseOf(r.out) + ":" + row.location + "\r\n"));
      EXPECT_EQ(r.status, 1);
    }
  }
}

// The longest texts a run takes, in the least memory and in all of it, as
// the README gives them: the log's name in Tavik.cfg, naming the log
// (written with ".\" parts before UPLOAD.LOG) and cut to a name that is not
// there; an item of the log before the last pair; and the first name of the
// last pair, which the line thanks twice.  Each README figure must work, and
// 1 KB more must give 14 "Out of string space".  With --measure, the
// longest that works is found by halving between a length that works and
// one that does not, and printed.
TEST(Memory, TheLongestTextsAsTheReadmeSays) {
  // What a run on a case must give: the report (none for a run that goes
  // through) and the target it leaves.
  struct Outcome {
    std::string report, location, target;
  };
  struct Kind {
    std::string what;
    std::size_t step;
    // Writes the case for a text of n bytes.
    std::function<Outcome(const TempDir&, std::size_t)> write;
    std::size_t least, full;  // the README's figures
  };
  const auto config = [](const TempDir& dir, const std::string& log) {
    writeFile(dir / "TAVIK.CFG", log + "\r\nACK.TXT\r\n");
  };
  const std::vector<Kind> kinds = {
      {"the log's name, found", 2,
       [&](const TempDir& dir, std::size_t n) {
         std::string name;
         while (name.size() + 10 < n) name += ".\\";
         config(dir, name + "UPLOAD.LOG");
         writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\n");
         return Outcome{"", "", ackLine("JO", "DOE")};
       },
       15100, 19300},
      {"the log's name, cut to one not found", 1,
       [&](const TempDir& dir, std::size_t n) {
         config(dir, std::string(n, 'a'));
         return Outcome{"File not found", "0040", ""};
       },
       15100, 19300},
      {"an item of the log", 1,
       [&](const TempDir& dir, std::size_t n) {
         config(dir, "UPLOAD.LOG");
         writeFile(dir / "UPLOAD.LOG", std::string(n, 'a') + ",B\r\nJO,DOE\r\n");
         return Outcome{"", "", ackLine("JO", "DOE")};
       },
       10400, 14600},
      {"the uploader's first name", 1,
       [&](const TempDir& dir, std::size_t n) {
         config(dir, "UPLOAD.LOG");
         writeFile(dir / "UPLOAD.LOG", "JO,DOE\r\n" + std::string(n, 'a') + ",DOE\r\n");
         return Outcome{"", "", ackLine(std::string(n, 'a'), "DOE")};
       },
       4400, 6500},
  };
  // The README's figures are rounded down, by less than this: a little
  // more code or data moves the exact ones (the least memory counts the
  // image in whole 512-byte pages, and the data leaves the rest of 64 KB).
  constexpr std::size_t slack = 1024;
  const unsigned least = neededParagraphs(options().tavik);
  ASSERT_GT(least, 0u);
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    for (const unsigned paragraphs : {least, 0u}) {
      const char* const memory = paragraphs ? "least memory" : "full memory";
      SCOPED_TRACE(memory);
      std::string report;
      const auto works = [&](std::size_t n) {
        TempDir dir;
        const Outcome outcome = kind.write(dir, n);
        const Result r = dosIn(dir.path(), paragraphs);
        report = r.out;
        const std::string expected =
            outcome.report.empty() ? ""
                                   : "\r\n" + outcome.report + " in module TAVIK    at address " +
                                         codeBaseOf(r.out) + ":" + outcome.location + "\r\n";
        return r.out == expected && r.status == (outcome.report.empty() ? 0 : 1) &&
               readFile(dir / "ACK.TXT").value_or("") == outcome.target;
      };
      static const std::regex memoryReport(
          "\r\nOut of string space in module TAVIK    at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
      const std::size_t figure = paragraphs ? kind.least : kind.full;
      // The least memory holds a line or an item of 4 KB.
      if (paragraphs) {
        EXPECT_GE(figure, 4096u);
      }
      if (!options().measure) {
        EXPECT_TRUE(works(figure)) << figure << " bytes: " << show(report);
        EXPECT_FALSE(works(figure + slack)) << "far more than the README says fits";
        EXPECT_TRUE(std::regex_match(report, memoryReport)) << show(report);
        continue;
      }
      std::size_t good = 64, bad = 32768;
      ASSERT_TRUE(works(good)) << show(report);
      ASSERT_FALSE(works(bad));
      while (bad - good > kind.step) {
        const std::size_t mid = good + (bad - good) / 2 / kind.step * kind.step;
        (works(mid) ? good : bad) = mid;
      }
      works(bad);
      EXPECT_TRUE(std::regex_match(report, memoryReport)) << bad << " bytes: " << show(report);
      std::printf("%s, %s: %zu bytes work; %zu: %s\n", kind.what.c_str(), memory, good, bad,
                  show(report).c_str());
      EXPECT_GE(good, figure);
      EXPECT_LT(good, figure + slack);
    }
  }
}

// ---- TAVIK.EXE against the native tavik --------------------------------------

std::string randomBytes(std::mt19937& rng, std::size_t n) {
  // Mostly letters, with every byte that has a role in lines and items.
  static const std::string roles = ",,\"\" \t\r\n\r\n\x1A\x00\xE9\xFF";
  static const std::string letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  std::uniform_int_distribution<int> pick(0, 99);
  for (std::size_t i = 0; i < n; ++i) {
    if (pick(rng) < 18) {
      s.push_back(roles[static_cast<std::size_t>(pick(rng)) % (roles.size() + 1) % roles.size()]);
    } else {
      s.push_back(letters[static_cast<std::size_t>(pick(rng)) % letters.size()]);
    }
  }
  return s;
}

// A log of names in lines, most of them well formed, some not.
std::string randomLog(std::mt19937& rng) {
  std::uniform_int_distribution<int> lines(0, 40), len(0, 14), kind(0, 9);
  std::string log;
  const int n = lines(rng);
  for (int i = 0; i < n; ++i) {
    const int k = kind(rng);
    const std::string a = randomBytes(rng, static_cast<std::size_t>(len(rng)));
    const std::string b = randomBytes(rng, static_cast<std::size_t>(len(rng)));
    if (k < 5) {
      std::string fa, fb;
      for (char c : a)
        if (std::isalnum(static_cast<unsigned char>(c))) fa.push_back(c);
      for (char c : b)
        if (std::isalnum(static_cast<unsigned char>(c))) fb.push_back(c);
      log += (k < 3 ? fa + "," + fb : "\"" + fa + "\" , \"" + fb + "\"") + "\r\n";
    } else {
      log += a + (k < 8 ? "," : "") + b + (k == 9 ? "\n" : "\r\n");
    }
  }
  if (kind(rng) < 2) log.push_back('\x1A');
  if (kind(rng) < 1) log += randomBytes(rng, 600);
  return log;
}

// A target: none, empty, text, or text with a mark in its last 128 bytes.
std::optional<std::string> randomTarget(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 4), len(1, 700);
  switch (kind(rng)) {
    case 0:
      return std::nullopt;
    case 1:
      return std::string();
    case 2:
      return std::string(static_cast<std::size_t>(len(rng)), 'x') + "\r\n";
    default: {
      std::string t(static_cast<std::size_t>(len(rng)), 'y');
      std::uniform_int_distribution<std::size_t> at(t.size() > 128 ? t.size() - 128 : 0,
                                                    t.size() - 1);
      t[at(rng)] = '\x1A';
      return t;
    }
  }
}

TEST(SameBytes, RandomLogsAndTargetsAsTheNativeTavik) {
  if (options().native.empty()) GTEST_SKIP() << "no --native=PATH";
  std::mt19937 rng(20261224);
  int failures = 0, reports = 0, marks = 0;
  for (int i = 0; i < 200 && failures < 5; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const std::string log = randomLog(rng);
    const std::optional<std::string> target = randomTarget(rng);
    TempDir native, dos_;
    for (const TempDir* d : {&native, &dos_}) {
      writeFile(*d / "TAVIK.CFG", "UPLOAD.LOG\r\nACK.TXT\r\n");
      writeFile(*d / "UPLOAD.LOG", log);
      if (target) writeFile(*d / "ACK.TXT", *target);
    }
    // DOS 2.10 (an existence test and 3Ch to create, no extended error),
    // 3.30 (5Bh, 59h, commit) and DOSBox's own 5.00 in turn.
    static const char* const versions[] = {"", "ver set 3 30", "ver set 2 10"};
    const std::string version = versions[i % 3];
    const Result n = run(native.path(), {options().native});
    const Result d =
        version.empty() ? dos(dos_.path()) : dos(dos_.path(), {version}, {}, {"ver set 5 0"});
    reports += n.status != 0;
    marks += target && target->find('\x1A') != std::string::npos;
    const bool same = withoutCodeBase(n.out) == withoutCodeBase(d.out) && n.status == d.status &&
                      snapshot(native.path()) == snapshot(dos_.path());
    if (!same) {
      ++failures;
      ADD_FAILURE() << (version.empty() ? "DOS 5.00" : version) << ": log " << show(log)
                    << "\ntarget " << show(target.value_or("(none)")) << "\nnative: " << n.status
                    << " " << show(n.out) << " "
                    << show(readFile(native / "ACK.TXT").value_or("(none)"))
                    << "\nDOS:    " << d.status << " " << show(d.out) << " "
                    << show(readFile(dos_ / "ACK.TXT").value_or("(none)"));
    }
  }
  std::printf("200 cases: %d ended with a report, %d targets held an end-of-file mark\n", reports,
              marks);
}

// --record reads the log back through a second open while the first still
// holds it: the pair must be there for it under each way of committing it
// (68h from 3.30 on, a duplicate handle closed before), so the run thanks the
// uploader it recorded, not the one before.  The log ends where the pair
// does: the end-of-file mark it had is gone.
TEST(Record, ThanksTheUploaderItRecorded) {
  static const char* const versions[] = {"", "ver set 3 30", "ver set 3 20", "ver set 2 10"};
  for (const char* version : versions) {
    SCOPED_TRACE(*version ? version : "DOS 5.00");
    TempDir dir;
    writeExample(dir);
    const std::vector<std::string> before =
        *version ? std::vector<std::string>{version} : std::vector<std::string>{};
    const std::vector<std::string> after =
        *version ? std::vector<std::string>{"ver set 5 0"} : std::vector<std::string>{};
    const Result r = dos(dir.path(), before, {"--record", "Ann", "Lee"}, after);
    EXPECT_EQ(r.status, 0) << show(r.out);
    EXPECT_EQ(show(readFile(dir / "UPLOAD.LOG").value_or("(missing)")),
              show("\"Ada\",\"Lindqvist\"\r\nJO,DOE\r\n\"Ann\",\"Lee\"\r\n"));
    EXPECT_EQ(show(readFile(dir / "ACK.TXT").value_or("(missing)")), show(ackLine("Ann", "Lee")));
  }
}

// At the console (both standard streams the screen and keyboard), a report
// is followed by the prompt and a wait for a key typed after it: the key
// typed before is discarded.  DOSHELP types one key now and one about 1.6
// seconds later, from the timer; the screen is read after the run.  The
// normal end at the console waits for nothing.
TEST(KeyHold, AtTheConsoleWaitsForANewKey) {
  TempDir dir;
  dos(dir.path(), {}, {"KEYLATER", "30"}, {}, options().helper);
  const auto start = std::chrono::steady_clock::now();
  const Result held = dos(dir.path(), {"-c"}, {}, {"Y:\\DOSHELP.EXE SCREEN > C:\\SCREEN.TXT"});
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(held.status, 1);
  EXPECT_GE(waited.count(), 1.2);
  const std::string screen = readFile(dir / "SCREEN.TXT").value_or("");
  fs::remove(dir / "SCREEN.TXT");
  static const std::regex report(
      "\r\nFile not found in module TAVIK    at address [0-9A-F]{4}:0010\r\n\r\n"
      "Hit any key to return to system\r\n");
  EXPECT_TRUE(std::regex_search(screen, report)) << show(screen);

  writeExample(dir);
  const auto quick = std::chrono::steady_clock::now();
  const Result normal = dos(dir.path(), {"-c"});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - quick;
  EXPECT_EQ(normal.status, 0);
  EXPECT_LT(took.count(), 1.0);
  EXPECT_EQ(show(readFile(dir / "ACK.TXT").value_or("(missing)")), show(ackLine("JO", "DOE")));
}

// Runs last (its resident block stays for the rest of the DOSBox session).
TEST(ResidentProgramBelow, MovesTheCodeBaseUp) {
  TempDir dir;
  const std::string before = codeBaseOf(dos(dir.path()).out);
  ASSERT_EQ(before.size(), 4u);
  dos(dir.path(), {}, {"KEEP", "512"}, {}, options().helper);
  const std::string after = codeBaseOf(dos(dir.path()).out);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_GE(std::stoul(after, nullptr, 16), std::stoul(before, nullptr, 16) + 512)
      << before << " then " << after;
}

std::vector<std::string> splitBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Options& o = options();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) != 0) return std::nullopt;
      return arg.substr(prefix.size());
    };
    if (auto v = value("--launcher")) {
      o.launcher = splitBlanks(*v);
    } else if (auto t = value("--tavik")) {
      o.tavik = fs::absolute(*t);
    } else if (auto h = value("--helper")) {
      o.helper = fs::absolute(*h);
    } else if (auto c = value("--host-checks")) {
      o.hostChecks = fs::absolute(*c);
    } else if (auto n = value("--native")) {
      o.native = fs::absolute(*n);
    } else if (arg == "--measure") {
      o.measure = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (o.launcher.empty() || o.tavik.empty() || o.helper.empty()) {
    std::fprintf(stderr, "--launcher, --tavik and --helper are needed\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
