// The line on standard error after a report: which file (Tavik.cfg, the log,
// the target), its name as written, the path it reaches on this host, and
// the cause in words.  The report on standard output stays exactly as it
// was; DOS has no such line.
#include <sys/stat.h>

#include "harness.h"

namespace tavik::systest {
namespace {

struct Row {
  std::string what;
  std::optional<std::string> config;  // Tavik.cfg; none: missing
  std::string log;                    // written to UPLOAD.LOG
  std::function<void(const fs::path&)> setup;
  std::string message, step;  // the report
  std::string role, written;
  std::string hostPath;  // relative to the run's directory; "" for none shown
  std::string cause;
  bool posixCause = false;  // the cause is the POSIX host's words: not checked elsewhere
};

void noSetup(const fs::path&) {}

TEST(Naming, EveryReportIsFollowedByTheFileAndTheCause) {
  const std::string cfg = "UPLOAD.LOG\r\nACK.TXT\r\n";
  const std::vector<Row> rows = {
      {"no Tavik.cfg", std::nullopt, "", noSetup, "File not found", "open config", "Tavik.cfg",
       "Tavik.cfg", "Tavik.cfg", "no such file"},
      {"Tavik.cfg with LF line ends", "UPLOAD.LOG\nACK.TXT\n", "", noSetup,
       "Input past end of file", "read target name", "Tavik.cfg", "Tavik.cfg", "Tavik.cfg",
       "lines must end in CR LF"},
      {"Tavik.cfg with one line", "UPLOAD.LOG\r\n", "", noSetup, "Input past end of file",
       "read target name", "Tavik.cfg", "Tavik.cfg", "Tavik.cfg",
       "only one line in it: line 2 must name the target"},
      {"a log name no DOS name can be", "upload_log.txt\r\nACK.TXT\r\n", "", noSetup,
       "Bad file name", "open log", "the log", "upload_log.txt", "",
       "a name part of more than 8 bytes with a dot of its own is not a DOS name "
       "(UPLOAD_L.TXT?)"},
      {"a byte no DOS name holds", "UPLOAD.LOG\r\nACK+1.TXT\r\n", "JO,DOE\r\n", noSetup,
       "Bad file name", "open target", "the target", "ACK+1.TXT", "",
       "\"+\" may not stand in a DOS name"},
      {"no log", "MISSING.LOG\r\nACK.TXT\r\n", "", noSetup, "File not found", "open log", "the log",
       "MISSING.LOG", "MISSING.LOG", "no such file"},
      {"the log's directory missing", "NODIR\\UPLOAD.LOG\r\nACK.TXT\r\n", "", noSetup,
       "Path not found", "open log", "the log", "NODIR\\\\UPLOAD.LOG", "NODIR/UPLOAD.LOG",
       "a directory on the path does not exist"},
      {"an odd item count", cfg, "JO,DOE\r\nCher\r\n", noSetup, "Input past end of file",
       "read last name", "the log", "UPLOAD.LOG", "UPLOAD.LOG",
       "the log holds an odd number of items: the last has no partner (tavik --check shows the "
       "line where the count went odd)"},
      {"the target's directory missing", "UPLOAD.LOG\r\nNODIR\\ACK.TXT\r\n", "JO,DOE\r\n", noSetup,
       "Path not found", "open target", "the target", "NODIR\\\\ACK.TXT", "NODIR/ACK.TXT",
       "a directory on the path does not exist"},
      {"a directory as the target", "UPLOAD.LOG\r\nSUB\r\n", "JO,DOE\r\n",
       [](const fs::path& d) { fs::create_directory(d / "SUB"); }, "Path/File access error",
       "open target", "the target", "SUB", "SUB", "a directory, not a file", true},
  };
  const DosSkips dosSkips = {};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (skipOnDos(dosSkips, row.what)) continue;
    TempDir dir;
    if (row.config) writeFile(dir / "Tavik.cfg", *row.config);
    writeFile(dir / "UPLOAD.LOG", row.log);
    row.setup(dir.path());
    const RunResult run = runTavik(dir.path());
    expectFailureAt(run, row.message, row.step);
    if (row.hostPath.empty()) {
      if (!onDos()) {
        EXPECT_EQ(run.err, "tavik: " + row.role + " \"" + row.written + "\": " + row.cause + "\n");
      }
      continue;
    }
    expectNamingLine(run, row.role, row.written, dir / row.hostPath,
                     underLauncher() && row.posixCause ? "" : row.cause);
  }
}

// The path is the one the name reaches on the disk, spelled as the disk
// spells it, not as written; a target to be made is spelled as it would be
// made.
TEST(Naming, TheHostPathIsTheFileFound) {
  TAVIK_NATIVE_ONLY();
  TempDir dir;
  writeConfig(dir.path(), "bbs/upload.log", "Out/NewTargetFile");
  fs::create_directory(dir / "BBS");
  writeFile(dir / "BBS" / "Upload.Log", "JO,DOE\r\nCher\r\n");
  RunResult run = runTavik(dir.path());
  expectFailureAt(run, "Input past end of file", "read last name");
  EXPECT_TRUE(run.err.starts_with("tavik: the log \"bbs/upload.log\" (" +
                                  (dir / "BBS" / "Upload.Log").string() + "): "))
      << run;

  writeFile(dir / "BBS" / "Upload.Log", "JO,DOE\r\n");
  fs::create_directory(dir / "out");
  ::chmod((dir / "out").c_str(), 0555);
  RunOptions how;
  how.unprivileged = true;
  TempDir bin;
  how.program = privateCopyOfTavik(bin.path());
  run = runTavik(dir.path(), how);
  ::chmod((dir / "out").c_str(), 0755);
  expectFailureAt(run, "Path/File access error", "open target");
  EXPECT_EQ(run.err, "tavik: the target \"Out/NewTargetFile\" (" +
                         (dir / "out" / "NewTarge.tFi").string() + "): permission denied\n")
      << run;
}

}  // namespace
}  // namespace tavik::systest
