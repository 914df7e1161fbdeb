// File names: which names are accepted, which host file a name reaches, what
// a created file is called, and what opening refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>

#include "harness.h"
#include "common/text_model.h"

namespace tavik::systest {
namespace {

// The names here match NameRow's defaults Joe and Smith, so a row that reads this log needs no
// names of its own.
const std::string kLog = "Joe,Smith\r\n";

// One run and its expected outcome. Without a value in receives the run must fail with message at
// step; with an empty string it must succeed and leave the directory as it was; otherwise the
// named file must gain the line built from first and last.
struct NameRow {
  std::string what;
  std::string logName = "UPLOAD.LOG";
  std::string targetName = "ACK.TXT";
  // Runs after Tavik.cfg and UPLOAD.LOG are written and before the first snapshot, so it may
  // replace either file, and what it creates does not count as a change.
  std::function<void(const fs::path&)> setup = [](const fs::path&) {};
  // Host file (relative) that gets the line; empty for a device.
  std::optional<std::string> receives;
  std::string first = "Joe", last = "Smith";
  std::string message, step;  // when the run fails
  bool nativeOnly = false;
};

// Setting receives is what marks the row as a success; message and step stay empty because
// runRows() reads them for failures alone.
NameRow ok(std::string what, std::string target, std::string receives) {
  NameRow row;
  row.what = std::move(what);
  row.targetName = std::move(target);
  row.receives = std::move(receives);
  return row;
}
// Leaves receives unset, which makes runRows() expect a failure. The step text has to be one that
// stepLocation() knows.
NameRow refused(std::string what, std::string target, std::string message) {
  NameRow row;
  row.what = std::move(what);
  row.targetName = std::move(target);
  row.message = std::move(message);
  row.step = "open target";
  return row;
}
// The target keeps its default ACK.TXT, so the log name is the one thing left to refuse.
NameRow refusedLog(std::string what, std::string log, std::string message) {
  NameRow row;
  row.what = std::move(what);
  row.logName = std::move(log);
  row.message = std::move(message);
  row.step = "open log";
  return row;
}
// Both names keep their defaults. The caller has to add a setup that spoils Tavik.cfg, or the run
// would succeed.
NameRow configFails(std::string what, std::string message) {
  NameRow row;
  row.what = std::move(what);
  row.message = std::move(message);
  row.step = "open config";
  return row;
}
// Changes the expected line and not the log itself, so the setup must supply a log that yields
// these names.
NameRow names(NameRow row, std::string first, std::string last) {
  row.first = std::move(first);
  row.last = std::move(last);
  return row;
}
// Takes and returns the row by value, so the helpers can be nested around each other. The setup
// replaces an earlier one instead of running after it: two nested calls keep the outer setup.
template <typename F>
NameRow with(NameRow row, F setup) {
  row.setup = setup;
  return row;
}
NameRow native(NameRow row) {
  row.nativeOnly = true;
  return row;
}

// Gives each row its own directory and judges the run by comparing a snapshot taken before it with
// one taken after it.
void runRows(const std::vector<NameRow>& rows) {
  for (const auto& row : rows) {
    if (row.nativeOnly && underLauncher()) continue;
    // Some rows use names of 300 bytes; the trace shows the first 60 and an ellipsis.
    auto brief = [](const std::string& name) {
      return name.size() > 60 ? show(name.substr(0, 60)) + "..." : show(name);
    };
    SCOPED_TRACE(row.what + ": log \"" + brief(row.logName) + "\", target \"" +
                 brief(row.targetName) + "\"");
    TempDir dir;
    writeConfig(dir.path(), row.logName, row.targetName);
    // Written under this name whatever the row's logName is. A row with another log name must
    // reach this file by the name rules, as upload.log does, or create its own in setup.
    writeFile(dir / "UPLOAD.LOG", kLog);
    row.setup(dir.path());
    // Taken after the setup, so that only changes made by the run show up in the comparison.
    auto before = snapshot(dir.path());
    RunResult run = runTavik(dir.path());
    // Opening a FIFO that has no partner can wait forever, so the time is checked for failures as
    // well as successes.
    EXPECT_LT(run.elapsed.count(), 5.0) << "a name should never block";
    auto after = snapshot(dir.path());
    if (!row.receives) {
      expectFailureAt(run, row.message, row.step);
      // A refused name must leave nothing behind, neither a created file nor a changed one.
      EXPECT_EQ(after, before);
      continue;
    }
    expectSuccess(run);
    // The output went to a device, so no entry of the directory may differ.
    if (row.receives->empty()) {
      EXPECT_EQ(after, before);
      continue;
    }
    // A file that did not exist counts as empty. Asking contains() first keeps operator[] from
    // adding an entry to the earlier snapshot.
    std::string old = before.contains(*row.receives) ? before[*row.receives] : "";
    // If the run wrote no such file, operator[] yields an empty string here, and the comparison
    // fails with the expected line in its message.
    EXPECT_EQ(show(after[*row.receives]), show(model::appendTo(old, ackLine(row.first, row.last))))
        << "in " << *row.receives;
    // Nothing else changed, nothing else appeared.
    before.erase(*row.receives);
    // The receiving file is taken out of both maps because it has been checked above; for a newly
    // created file the erase on the earlier map does nothing.
    after.erase(*row.receives);
    EXPECT_EQ(after, before);
  }
}

void file(const fs::path& path, std::string_view bytes = "") {
  writeFile(path, bytes);
}

// Puts each byte into the middle of a target name and of a log name, since the two are opened at
// different steps and both must refuse it.
TEST(FileNames, RejectedBytesGiveBadFileName) {
  std::vector<NameRow> rows;
  // The length counts 11 punctuation marks and 4 control bytes and has to change along with the
  // literal.
  const std::string rejected = std::string("\"+,:;<=>[]|\x01\x09\x1f\x7f", 15);
  for (char c : rejected) {
    if (c == '\x7f') continue;  // 0x7F is an ordinary byte, see below
    // For '<' this gives AC<K.TXT as the target, and the log name below becomes UP<LOAD.LOG.
    std::string name = "AC" + std::string(1, c) + "K.TXT";
    rows.push_back(refused("byte " + show(std::string(1, c)), name, "Bad file name"));
    rows.push_back(refusedLog("byte " + show(std::string(1, c)),
                              "UP" + std::string(1, c) + "LOAD.LOG", "Bad file name"));
  }
  // Host spellings of these bytes are POSIX ones.
  rows.push_back(native(ok("0x7F is an ordinary byte", "AC\x7fK.TXT", "AC\x7fK.TXT")));
  // A hex escape runs on for as long as hex digits follow. It ends before 't' here, so the stem is
  // the three bytes E9 74 E9.
  rows.push_back(native(ok("0x80 and above are ordinary bytes", "\xe9t\xe9.txt", "\xe9t\xe9.txt")));
  runRows(rows);
}

TEST(FileNames, DotsWildcardsAndLength) {
  std::string deep = "/";
  // One slash and 14 times 9 bytes make 127, so adding ACK.TXT gives 134 even before the drive is
  // counted. None of these directories exist: the answer "Bad file name" instead of "Path not
  // found" shows that length is checked before the directories are looked up.
  for (int i = 0; i < 14; ++i) deep += "ABCDEFGH/";
  // UPLOADLOGS.TXT fails because its stem is longer than 8: the cut puts a dot after UPLOADLO, and
  // the written dot is then a second one. In the last row a file ACK stands beside the target ACK.
  // and must stay untouched, which shows that the two names differ.
  runRows({
      refused("second dot", "A.B.C", "Bad file name"),
      refused("dot file", ".ack", "Bad file name"),
      refused("three dots", ".../ACK.TXT", "Bad file name"),
      refused("dot directory", "/home/bbs/.tavik/ACK.TXT", "Bad file name"),
      refused("inserted dot and written dot", "UPLOADLOGS.TXT", "Bad file name"),
      refused("asterisk in the last component", "ACK*.TXT", "Bad file name"),
      refused("question mark in the last component", "AC?.TXT", "Bad file name"),
      refused("above the root", "../../../ACK.TXT", "Bad file name"),
      refused("resolved name over 129 bytes", deep + "ACK.TXT", "Bad file name"),
      refusedLog("log name over 129 bytes", deep + "UPLOAD.LOG", "Bad file name"),
      ok("single dots dropped", "./././ACK.TXT", "ACK.TXT"),
      with(ok("two dots remove a component", "sub/../ACK.TXT", "ACK.TXT"),
           [](const fs::path& d) { fs::create_directory(d / "sub"); }),
      native(with(ok("trailing dot is part of the name", "ACK.", "ACK."),
                  [](const fs::path& d) { file(d / "ACK", "not this one\r\n"); })),
  });
}

// The answer depends on the device and on the way it is opened: KYBD: gives "Bad file mode" as
// target but "Device unavailable" as log. Device words match in either letter case, and the colon
// is what makes them devices.
TEST(FileNames, DeviceNames) {
  auto dev = [](std::string name, std::string message) { return refused(name, name, message); };
  auto devLog = [](std::string name, std::string message) {
    return refusedLog(name, name, message);
  };
  // Text after the colon does not change the answer, as LPT1:x and com2:line show.
  runRows({
      dev("LPT1:x", "Bad file mode"),
      dev("lpt2:", "Bad file mode"),
      dev("LPT3:", "Bad file mode"),
      dev("SCRN:", "Bad file mode"),
      dev("CONS:", "Bad file mode"),
      dev("KYBD:", "Bad file mode"),
      dev("PIPE:", "Device unavailable"),
      dev("COM1:", "Device unavailable"),
      dev("com2:line", "Device unavailable"),
      devLog("KYBD:", "Device unavailable"),
      devLog("COM1:", "Device unavailable"),
      devLog("COM2:x", "Device unavailable"),
      devLog("PIPE:x", "Device unavailable"),
      devLog("SCRN:", "Bad file mode"),
      devLog("LPT1:", "Bad file mode"),
      devLog("CONS:", "Bad file mode"),
      // A device name is not a file name: its rest is not checked.
      dev("LPT1:\x01<>", "Bad file mode"),
      dev("COM1:<>|", "Device unavailable"),
      native(ok("a device word without its colon is a file", "COM1", "COM1")),
      ok("a device word with a longer stem is a file", "LPT12.TXT", "LPT12.TXT"),
  });
}

// Several rows hold two errors at once to pin the order of the checks: drive, then the bytes of
// the name, then the directories. D:AC<K.TXT reports the drive, and NODIR/AC<K.TXT reports the
// name although NODIR is missing.
TEST(FileNames, DrivesAndDirectories) {
  auto sub = [](const fs::path& d) { fs::create_directory(d / "sub"); };
  std::vector<NameRow> rows = {
      // Drive C is this host's only drive, with the working directory on it.
      native(ok("drive C", "C:ACK.TXT", "ACK.TXT")),
      native(ok("drive c", "c:ACK.TXT", "ACK.TXT")),
      refused("another drive", "D:ACK.TXT", "Device unavailable"),
      refusedLog("another drive for the log", "E:UPLOAD.LOG", "Device unavailable"),
      refused("drive alone", "C:", "Path/File access error"),
      refused("a digit as drive", "1:ACK.TXT", "Device unavailable"),
      refused("the drive is checked before the bytes", "D:AC<K.TXT", "Device unavailable"),
      refused("the name is checked before the directories", "NODIR/AC<K.TXT", "Bad file name"),
      refused("root", "\\", "Path/File access error"),
      refused("root with drive", "C:/", "Path/File access error"),
      with(refused("dot after a directory", "sub\\.", "Path/File access error"), sub),
      with(refused("two dots after a directory", "sub/..", "Path/File access error"), sub),
      refused("missing directory", "NODIR/ACK.TXT", "Path not found"),
      refusedLog("missing directory for the log", "NODIR\\UPLOAD.LOG", "Path not found"),
      refused("a file where a directory should be", "UPLOAD.LOG/ACK.TXT", "Path not found"),
      with(refused("empty component", "sub//ACK.TXT", "Path not found"), sub),
      with(refused("directory as target", "sub", "Path/File access error"), sub),
      with(configFails("directory as Tavik.cfg", "Path/File access error"),
           [](const fs::path& d) {
             // runRows() has already written Tavik.cfg as a file, which must go before a directory
             // can take its name.
             fs::remove(d / "Tavik.cfg");
             fs::create_directory(d / "Tavik.cfg");
           }),
      with(refused("name ending in a separator", "sub/", "Path/File access error"), sub),
      with(refusedLog("directory as log", "SUB", "Path/File access error"), sub),
      with(ok("directory reached ignoring case", "SUB/ACK.TXT", "sub/ACK.TXT"), sub),
      with(ok("backslash separates", "sub\\ack.txt", "sub/ack.txt"), sub),
      with(ok("directory reached by its 8.3 cut", "subdirectory\\ACK.TXT", "SUBDIREC.TOR/ACK.TXT"),
           [](const fs::path& d) { fs::create_directory(d / "SUBDIREC.TOR"); }),
  };
  // The target name stays empty in this row because it depends on the temporary directory; the
  // setup writes the config again once that path is known.
  rows.push_back(native(
      with(ok("directories of an absolute name ignore case", "", "ACK.TXT"), [](const fs::path& d) {
        std::string upper = d.string();
        // Every directory on the way is put in upper case, so a path /tmp/x would be written as
        // C:/TMP/X/ACK.TXT and must still lead to the real directory.
        for (char& c : upper) c = static_cast<char>(std::toupper(c));
        writeConfig(d, "UPLOAD.LOG", "C:" + upper + "/ACK.TXT");
      })));
  rows.push_back(with(ok("up and down again", "", "ACK.TXT"), [](const fs::path& d) {
    // Climbs to the parent and comes back by the directory's own name, so the line must land in
    // the working directory itself.
    writeConfig(d, "UPLOAD.LOG", "../" + d.filename().string() + "/ACK.TXT");
  }));
  // Contrast with ACK*.TXT, which is refused: the wildcard rule covers the last component, while a
  // directory component is matched literally.
  rows.push_back(
      native(with(ok("a wildcard in a directory is an ordinary byte", "d*r/ACK.TXT", "d*r/ACK.TXT"),
                  [](const fs::path& d) { fs::create_directory(d / "d*r"); })));
  // Absolute names, with and without the drive.
  rows.push_back(native(with(ok("absolute names", "", "ACK.TXT"), [](const fs::path& d) {
    // The log name has no drive, the target has one and also mixes slashes with a final backslash,
    // so one run covers both forms.
    writeConfig(d, d.string() + "/UPLOAD.LOG", "C:" + d.string() + "\\ACK.TXT");
  })));
  runRows(rows);
}

// How a name finds a host file whose spelling keeps letter case and may be
// longer than 8.3, and what a created file is called.
TEST(FileNames, HostSpellings) {
  // The list is captured by value because the returned function runs later, inside runRows(), when
  // the argument no longer exists.
  auto files = [](std::vector<std::pair<std::string, std::string>> list) {
    return [list](const fs::path& d) {
      for (const auto& [name, bytes] : list) file(d / name, bytes);
    };
  };
  // The names tell which log was read. With UploadLogFile and UPLOADLO.GFI both present, "Long" in
  // the result means the full spelling won and "Cut" would mean the shortened one did.
  auto logRow = [](std::string what, std::string log, std::string first, std::string last) {
    NameRow row = ok(std::move(what), "ACK.TXT", "ACK.TXT");
    row.logName = std::move(log);
    row.first = std::move(first);
    row.last = std::move(last);
    return row;
  };
  // The rows fix the order of the search: exact spelling, then ignoring case with the first in
  // byte order, then the 8.3 cut. The cut takes 8 bytes as stem and the next 3 as extension:
  // UPLOADLOGFILE becomes UPLOADLO.GFI and drops LE, and NewTargetFile becomes NewTarge.tFi.
  runRows({
      with(ok("case ignored", "ACK.TXT", "ack.txt"), files({{"ack.txt", "old\r\n"}})),
      with(ok("mixed case", "Ack.Txt", "ACK.TXT"), files({{"ACK.TXT", "old\r\n"}})),
      native(with(ok("exact spelling first", "ack.txt", "ack.txt"),
                  files({{"ACK.TXT", "one\r\n"}, {"ack.txt", "two\r\n"}}))),
      native(with(ok("first in byte order", "Ack.Txt", "ACK.TXT"),
                  files({{"ack.txt", "two\r\n"}, {"ACK.TXT", "one\r\n"}}))),
      native(with(ok("a directory step passes over files", "sub/ACK.TXT", "SUB/ACK.TXT"),
                  [](const fs::path& d) {
                    // This file has exactly the spelling asked for, yet a directory is needed at
                    // this point, so the search must go on to SUB.
                    file(d / "sub", "not a directory");
                    fs::create_directory(d / "SUB");
                  })),
      with(logRow("log name ignoring case", "upload.log", "Joe", "Smith"), files({})),
      with(logRow("long name reaches its 8.3 file", "UPLOADLOGFILE", "Ann", "Cut"),
           files({{"UPLOADLO.GFI", "Ann,Cut\r\n"}})),
      with(logRow("long name reaches its own spelling", "UPLOADLOGFILE", "Ann", "Long"),
           files({{"UploadLogFile", "Ann,Long\r\n"}, {"UPLOADLO.GFI", "Ann,Cut\r\n"}})),
      with(ok("long directory spelled as on the host", "subdirectory/ACK.TXT",
              "subdirectory/ACK.TXT"),
           [](const fs::path& d) { fs::create_directory(d / "subdirectory"); }),
      with(ok("long directory ignoring case", "SUBDIRECTORY/ACK.TXT", "subdirectory/ACK.TXT"),
           [](const fs::path& d) { fs::create_directory(d / "subdirectory"); }),
      native(with(ok("directories: first in byte order", "Sub/ACK.TXT", "SUB/ACK.TXT"),
                  [](const fs::path& d) {
                    // "Sub" matches neither spelling exactly. SUB is taken because upper-case
                    // letters sort before lower-case ones, although sub is created first.
                    fs::create_directory(d / "sub");
                    fs::create_directory(d / "SUB");
                  })),
      with(refusedLog("longer name does not reach a shorter", "uploadlogfile2", "File not found"),
           files({{"uploadlogfile", "Ann,Long\r\n"}})),
      with(ok("ACK.TXT never reaches ack.txt1", "ACK.TXT", "ACK.TXT"),
           files({{"ack.txt1", "other\r\n"}})),
      with(ok("ack.txt1 reaches ACK.TXT by its cut", "ack.txt1", "ACK.TXT"),
           files({{"ACK.TXT", "old\r\n"}})),
      ok("created under the 8.3 cut, case kept", "NewTargetFile", "NewTarge.tFi"),
      ok("stray blanks cut from the extension", "ack.txt   ", "ack.txt"),
      ok("long stem cut", "acknowledgements", "acknowle.dge"),
      refused("long stem and a written dot", "acknowledgements.txt", "Bad file name"),
  });
}

// No host entry can be spelled with more bytes than the host allows in a
// name, so the spelling as written finds nothing; the 8.3 cut still does,
// as it does for any shorter long name.
TEST(FileNames, OverlongComponentReachesItsCut) {
  std::vector<NameRow> rows;
  // 13 is an ordinary long name, 255 the longest component common Linux file systems hold, 256 the
  // first beyond it. Most of these exceed 129 bytes as written and are still accepted, so that
  // limit applies to the name after the cut.
  for (size_t length : {13, 255, 256, 300}) {
    NameRow row = ok(std::to_string(length) + "-byte log name", "ACK.TXT", "ACK.TXT");
    row.logName = std::string(length, 'a');
    row.first = "Ann";
    row.last = "Cut";
    // The cut is stored in upper case, so finding it also takes the search that ignores case. The
    // name Ann in the result proves that this file was read and not UPLOAD.LOG.
    row.setup = [](const fs::path& d) { file(d / "AAAAAAAA.AAA", "Ann,Cut\r\n"); };
    rows.push_back(row);
    // Nothing with that name exists beforehand, so the file is created under its cut and keeps the
    // lower case.
    rows.push_back(ok(std::to_string(length) + "-byte target name creates its cut",
                      std::string(length, 'b'), "bbbbbbbb.bbb"));
    // A missing directory is not created by the run, so the setup has to provide the one the cut
    // leads to.
    rows.push_back(with(ok(std::to_string(length) + "-byte directory name",
                           std::string(length, 'd') + "/ACK.TXT", "DDDDDDDD.DDD/ACK.TXT"),
                        [](const fs::path& d) { fs::create_directory(d / "DDDDDDDD.DDD"); }));
  }
  runRows(rows);
}

// Tavik.cfg is found like any other name: as spelled, else ignoring case,
// the first in byte order when several spellings exist.
TEST(FileNames, ConfigNameIgnoresCase) {
  // The value of used has to be one of the spellings, since the loop below finds the expected
  // target by comparing the two.
  struct Row {
    std::vector<std::string> spellings;  // each names its own target
    std::string used;
  };
  std::vector<Row> rows = {{{"tavik.cfg"}, "tavik.cfg"}, {{"TAVIK.CFG"}, "TAVIK.CFG"}};
  if (!underLauncher()) {
    // The exact spelling wins here although TAVIK.CFG sorts before it.
    rows.push_back({{"TAVIK.CFG", "Tavik.cfg", "tavik.cfg"}, "Tavik.cfg"});
    // Without an exact match byte order decides, not order of creation: TAVIK.CFG is written
    // second and still chosen.
    rows.push_back({{"tavik.cfg", "TAVIK.CFG"}, "TAVIK.CFG"});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.used);
    TempDir dir;
    std::string used;
    for (size_t i = 0; i < row.spellings.size(); ++i) {
      // Each config sends the line to a file of its own, T0.TXT, T1.TXT and so on, so the file
      // that receives it reveals which config was read.
      std::string target = "T" + std::to_string(i) + ".TXT";
      writeFile(dir / row.spellings[i], "UPLOAD.LOG\r\n" + target + "\r\n");
      if (row.spellings[i] == row.used) used = target;
    }
    writeFile(dir / "UPLOAD.LOG", kLog);
    expectSuccess(runTavik(dir.path()));
    EXPECT_EQ(readFileIfAny(dir / used), ackLine("Joe", "Smith"));
  }
}

TEST(FileNames, FifosAndLinks) {
  TAVIK_NATIVE_ONLY();
  auto fifo = [](std::string name) {
    // The assertion leaves only this function when it fails; the row then still runs and fails on
    // its own terms.
    return [name](const fs::path& d) { ASSERT_EQ(::mkfifo((d / name).c_str(), 0644), 0); };
  };
  // The text of a link is stored unchecked and resolved from the link's own directory, so
  // "gone.txt" can point at nothing.
  auto link = [](std::string to, std::string name) {
    return [to, name](const fs::path& d) { fs::create_symlink(to, d / name); };
  };
  // A dangling link counts as a missing log, but as a target it is refused. The snapshots also
  // prove that no gone.txt was created through the link.
  runRows({
      with(refused("FIFO as target", "ACK.TXT", "Path/File access error"), fifo("ACK.TXT")),
      with(refusedLog("FIFO as log", "PIPE.LOG", "Path/File access error"), fifo("PIPE.LOG")),
      with(refused("dangling link as target", "ACK.TXT", "Path/File access error"),
           link("gone.txt", "ACK.TXT")),
      with(refusedLog("dangling link as log", "LINK.LOG", "File not found"),
           link("gone.log", "LINK.LOG")),
      with(refusedLog("link loop as log", "LOOP", "File not found"),
           [](const fs::path& d) {
             // Each link points to the other, so following either one never reaches a file.
             fs::create_symlink("LOOP2", d / "LOOP");
             fs::create_symlink("LOOP", d / "LOOP2");
           }),
      with(refused("link loop as target", "LOOP", "Path/File access error"),
           [](const fs::path& d) {
             fs::create_symlink("LOOP2", d / "LOOP");
             fs::create_symlink("LOOP", d / "LOOP2");
           }),
      with(refused("link to a directory", "DIRLINK", "Path/File access error"),
           [](const fs::path& d) {
             fs::create_directory(d / "sub");
             fs::create_symlink("sub", d / "DIRLINK");
           }),
      with(ok("link to a directory on the way", "DIRLINK/ACK.TXT", "sub/ACK.TXT"),
           [](const fs::path& d) {
             // The snapshot does not descend into linked directories, so the new file is listed
             // once, as sub/ACK.TXT.
             fs::create_directory(d / "sub");
             fs::create_symlink("sub", d / "DIRLINK");
           }),
      with(ok("link to a file", "ACK.TXT", "real.txt"),
           [](const fs::path& d) {
             // The line must reach real.txt while ACK.TXT stays a link; a run that replaced the
             // link with a file would change its snapshot entry.
             file(d / "real.txt", "old\r\n");
             fs::create_symlink("real.txt", d / "ACK.TXT");
           }),
      ok("/dev/null as target", "/dev/null", ""),
      with(names(ok("/dev/null as log", "ACK.TXT", "ACK.TXT"), "", ""),
           [](const fs::path& d) { writeConfig(d, "/dev/null", "ACK.TXT"); }),
      with(configFails("FIFO as Tavik.cfg", "Path/File access error"),
           [](const fs::path& d) {
             fs::remove(d / "Tavik.cfg");
             ASSERT_EQ(::mkfifo((d / "Tavik.cfg").c_str(), 0644), 0);
           }),
  });
}

// The working directory counts whole toward the 129 bytes of a resolved name:
// 2 for the drive, the directory, a separator and the name.
TEST(FileNames, DeepWorkingDirectory) {
  TAVIK_NATIVE_ONLY();
  // Tavik.cfg has 9 bytes: 2 + 117 + 1 + 9 is 129 and still fits, while 118 gives 130.
  for (size_t length : {117, 118}) {
    SCOPED_TRACE(length);
    TempDir root;
    // The 1 is the separator before the new directory. The temporary path must be shorter than 116
    // bytes to leave room for at least one letter.
    size_t rest = length - root.path().string().size() - 1;
    fs::path cwd = root / std::string(rest, 'd');
    fs::create_directory(cwd);
    ASSERT_EQ(cwd.string().size(), length);
    // With one-byte names the log and the target stay well below the limit, so only the config's
    // name can exceed it.
    writeConfig(cwd, "L", "T");
    writeFile(cwd / "L", kLog);
    RunResult run = runTavik(cwd);
    if (length == 117) {
      expectSuccess(run);
      EXPECT_EQ(readFile(cwd / "T"), ackLine("Joe", "Smith"));
    } else {
      expectFailureAt(run, "Bad file name", "open config");
      EXPECT_FALSE(fs::exists(cwd / "T"));
    }
  }
}

// The working directory's own components are taken as they are: the name
// rules apply only to what a name spells out.
TEST(FileNames, WorkingDirectoryAsItIs) {
  TAVIK_NATIVE_ONLY();
  // Written in a name, the first two would be refused for their extra dots, their rejected bytes
  // or the leading dot.
  for (const std::string sub : {"My Dir.v1.2;x+[y]", ".hidden", "lower case"}) {
    SCOPED_TRACE(sub);
    TempDir root;
    fs::path cwd = root / sub;
    fs::create_directory(cwd);
    writeConfig(cwd, "UPLOAD.LOG", "ACK.TXT");
    writeFile(cwd / "UPLOAD.LOG", kLog);
    expectSuccess(runTavik(cwd));
    EXPECT_EQ(readFile(cwd / "ACK.TXT"), ackLine("Joe", "Smith"));
  }
}

// 129 bytes is the longest resolved name: "C:", then the directories and the
// name, each after a backslash.
TEST(FileNames, ResolvedNameOf129Bytes) {
  TAVIK_NATIVE_ONLY();
  TempDir dir;
  std::string path = dir.path().string();
  // The 12 directories add 108 bytes. With 2 for the drive, 1 separator and the 5 bytes of A.TXT,
  // a temporary path of 13 bytes gives exactly 129.
  for (int i = 0; i < 12; ++i) path += "/ABCDEFGH";
  // The directories must exist, or a wrongly accepted longer name would fail with "Path not found"
  // instead of being created.
  fs::create_directories(path);
  for (const std::string name : {"A.TXT", "AB.TXT"}) {
    std::string full = path + "/" + name;
    // The config holds the name without a drive, but the resolved name counts the "C:" put before
    // it.
    size_t resolved = 2 + full.size();
    SCOPED_TRACE(std::to_string(resolved) + " bytes");
    // Holds for both names only when the temporary path has 13 bytes; with another length the test
    // would miss the limit, so it stops here.
    ASSERT_TRUE(resolved == 129 || resolved == 130);
    writeConfig(dir.path(), "UPLOAD.LOG", full);
    writeFile(dir / "UPLOAD.LOG", kLog);
    RunResult run = runTavik(dir.path());
    if (resolved == 129) {
      expectSuccess(run);
      EXPECT_EQ(readFileIfAny(full), ackLine("Joe", "Smith"));
    } else {
      expectFailureAt(run, "Bad file name", "open target");
      EXPECT_FALSE(fs::exists(full));
    }
  }
}

// A directory whose name holds a backslash would fall apart into two in the
// resolved name and lead to another directory: relative names there have no
// current directory to start from.
TEST(FileNames, BackslashInTheWorkingDirectory) {
  TAVIK_NATIVE_ONLY();
  TempDir root;
  // The first is a single directory named up\load, the second is load inside up; spelled with
  // backslashes, both give the same text.
  const fs::path split = root / "x" / "up\\load", other = root / "x" / "up" / "load";
  // Both directories get a complete set of files, so a run that strayed into the other one would
  // succeed there and change its ACK.TXT.
  for (const fs::path& d : {split, other}) {
    fs::create_directories(d);
    writeConfig(d, "UPLOAD.LOG", "ACK.TXT");
    writeFile(d / "UPLOAD.LOG", kLog);
    writeFile(d / "ACK.TXT", "old\r\n");
  }
  auto before = snapshot(root.path());
  expectFailureAt(runTavik(split), "Device unavailable", "open config");
  EXPECT_EQ(snapshot(root.path()), before);
}

TEST(FileNames, RemovedWorkingDirectory) {
  TAVIK_NATIVE_ONLY();
  TempDir root;
  fs::create_directory(root / "gone");
  RunOptions how;
  // The child enters the directory first, then the shell removes it and replaces itself with
  // tavik, which starts in a directory without a name. The last "sh" fills $0, so "$@" is exactly
  // the command that follows the prefix.
  how.prefix = {"/bin/sh", "-c", "rmdir ../gone && exec \"$@\"", "sh"};
  expectFailureAt(runTavik(root / "gone", how), "Device unavailable", "open config");
}

}  // namespace
}  // namespace tavik::systest
