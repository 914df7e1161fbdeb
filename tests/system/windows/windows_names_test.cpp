// How names reach files on Windows: drive letters with a current directory
// each, the file system's case-blind lookup that also knows short names,
// Win32's own trimming of a trailing dot or blank, and the device names NUL
// and AUX.  Each case runs tavik.exe once under Wine in a fresh directory.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "wine_harness.h"

namespace tavik::wintest {
namespace {

const std::string kLog = "JO,DOE\r\n";
const std::string kOld = "OLD LINE\r\n";

std::string ack() {
  return ackLine("JO", "DOE");
}

// A file a case starts with or expects: a name in the run's directory, or
// one that starts with "%C/" for a file in drive C's current directory.
// Names may hold the placeholders below.
struct FileState {
  std::string name;
  std::optional<std::string> bytes;  // nothing: must not exist
};

struct Outcome {
  const char* message = nullptr;  // nullptr: success, nothing shown
  unsigned step = 0;
};
const Outcome success{};

struct NameCase {
  const char* title;
  std::vector<FileState> before;
  std::vector<std::string> dirs;
  std::string logName;
  std::string targetName;
  Outcome outcome;
  std::vector<FileState> after;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.title;
}

// Placeholders in names:
//   {MISSING} a drive letter the system does not have
//   {cur}     the current drive, in lower case
//   {DIR}     the run's directory written from the root with its drive,
//             in lower case ("z:\tmp\tvab12cd")
//   {ROOTED}  the same without the drive
//   {TAG}     a name stem unique to the run, for files on drive C
//   {SHORT}   the short name of "Upload Log Data.txt" in the run's directory
class Placeholders {
 public:
  Placeholders(const TempDir& dir) : dir_(dir) {}

  std::string expand(std::string text) {
    replace(text, "{MISSING}", [&] { return missing(); });
    replace(text, "{cur}", [&] { return std::string(1, static_cast<char>(current()[0] | 0x20)); });
    replace(text, "{DIR}", [&] { return lowered(current()); });
    replace(text, "{ROOTED}", [&] { return lowered(current().substr(2)); });
    replace(text, "{TAG}", [&] { return tag(); });
    replace(text, "{SHORT}", [&] { return shortName(); });
    return text;
  }

  // Where a file name of a case lies on this machine.
  fs::path place(const std::string& name) {
    const std::string expanded = expand(name);
    if (expanded.rfind("%C/", 0) == 0) return driveC() / expanded.substr(3);
    return dir_ / expanded;
  }

  // Files this run put on drive C, to be removed after it.
  const std::vector<fs::path>& onDriveC() const { return onDriveC_; }

 private:
  template <typename F>
  static void replace(std::string& text, const std::string& key, F value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      const std::string with = value();
      text.replace(at, key.size(), with);
      at += with.size();
    }
  }

  static std::string lowered(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  std::string answer(const std::vector<std::string>& args) {
    auto said = helperAnswer(dir_.path(), args);
    if (!said || said->empty()) {
      ADD_FAILURE() << "the helper could not answer " << args.front();
      return "?";
    }
    return *said;
  }

  std::string missing() {
    if (missing_.empty()) missing_ = answer({"missingdrive"});
    return missing_;
  }
  std::string current() {
    if (current_.empty()) current_ = answer({"fullpath", "."});
    return current_;
  }
  std::string shortName() {
    if (short_.empty()) short_ = answer({"shortname", "Upload Log Data.txt"});
    return short_;
  }
  std::string tag() {
    // The run's directory is already unique: its last six bytes make a stem.
    const std::string leaf = dir_.path().filename();
    return "T" + leaf.substr(leaf.size() - 6);
  }
  fs::path driveC() {
    if (driveC_.empty()) driveC_ = hostPathOf(answer({"fullpath", "C:"}));
    return driveC_;
  }

 public:
  fs::path placeAndRemember(const std::string& name) {
    fs::path path = place(name);
    if (name.rfind("%C/", 0) == 0) onDriveC_.push_back(path);
    return path;
  }

 private:
  const TempDir& dir_;
  std::string missing_;
  std::string current_;
  std::string short_;
  fs::path driveC_;
  std::vector<fs::path> onDriveC_;
};

class WindowsNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsNames, ReachTheFilesWin32Gives) {
  const NameCase& c = GetParam();
  TempDir dir;
  Placeholders names(dir);
  for (const std::string& d : c.dirs) fs::create_directories(dir / d);
  for (const FileState& f : c.before) writeFile(names.placeAndRemember(f.name), *f.bytes);
  for (const FileState& f : c.after) names.placeAndRemember(f.name);
  writeFile(dir / "Tavik.cfg",
            names.expand(c.logName) + "\r\n" + names.expand(c.targetName) + "\r\n");

  const RunResult run = runTavik(dir.path());

  if (c.outcome.message == nullptr) {
    EXPECT_EQ(run.out, "") << run;
    EXPECT_EQ(run.exitCode, 0) << run;
  } else {
    EXPECT_EQ(show(run.out), show(report(c.outcome.message, c.outcome.step))) << run;
    EXPECT_EQ(run.exitCode, 1) << run;
  }
  // A report is followed by the one line that names the file.
  EXPECT_EQ(namingHead(run.err).empty(), c.outcome.message == nullptr) << run;
  for (const FileState& f : c.after) {
    const fs::path path = names.place(f.name);
    const std::optional<std::string> got = readFileIfAny(path);
    if (f.bytes) {
      ASSERT_TRUE(got.has_value()) << path << " is missing; the directory holds "
                                   << ::testing::PrintToString(listDir(dir.path()));
      EXPECT_EQ(show(*got), show(*f.bytes)) << path;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " exists";
    }
  }
  for (const fs::path& p : names.onDriveC()) {
    std::error_code ignored;
    fs::remove(p, ignored);
  }
}

const NameCase kNameCases[] = {
    // Drives.
    {"RelativeLogNameOnMissingDrive",
     {{"UPLOAD.LOG", kLog}},
     {},
     "{MISSING}:UPLOAD.LOG",
     "ACK.TXT",
     {"Device unavailable", openLog},
     {{"ACK.TXT", std::nullopt}}},
    {"RelativeTargetNameOnMissingDrive",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "{MISSING}:ACK.TXT",
     {"Device unavailable", openTarget},
     {{"ACK.TXT", std::nullopt}}},
    {"NameFromRootOnMissingDrive",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "{MISSING}:\\ACK.TXT",
     {"Device unavailable", openTarget},
     {{"ACK.TXT", std::nullopt}}},
    {"CurrentDriveWrittenInLowerCase",
     {{"UPLOAD.LOG", kLog}},
     {},
     "{cur}:upload.log",
     "{cur}:ack.txt",
     success,
     {{"ack.txt", ack()}, {"ACK.TXT", std::nullopt}}},
    {"RelativeNamesOnDriveC",
     {{"%C/{TAG}.LOG", kLog}},
     {},
     "C:{TAG}.LOG",
     "c:{TAG}.ack",
     success,
     {{"%C/{TAG}.ack", ack()}, {"{TAG}.ack", std::nullopt}}},
    {"NameFromRootWithDrive",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "{DIR}\\ack.txt",
     success,
     {{"ack.txt", ack()}}},
    {"NameFromRootOfCurrentDrive",
     {{"UPLOAD.LOG", kLog}},
     {},
     "{ROOTED}\\UPLOAD.LOG",
     "{ROOTED}/ACK.TXT",
     success,
     {{"ACK.TXT", ack()}}},

    // Case-blind lookup and short names.
    {"LetterCaseIsIgnored",
     {{"upload.log", kLog}, {"ack.txt", kOld}},
     {},
     "Upload.Log",
     "ACK.TXT",
     success,
     {{"ack.txt", kOld + ack()}, {"ACK.TXT", std::nullopt}}},
    {"ShortNameReachesLongName",
     {{"Upload Log Data.txt", kLog}},
     {},
     "{SHORT}",
     "ACK.TXT",
     success,
     {{"ACK.TXT", ack()}}},
    {"LongNameIsCutAndMissesItsFile",
     {{"UploadLogFile", kLog}},
     {},
     "UploadLogFile",
     "ACK.TXT",
     {"File not found", openLog},
     {{"ACK.TXT", std::nullopt}}},
    {"LongNameIsCutAndReachesTheCutFile",
     {{"UPLOADLO.GFI", kLog}},
     {},
     "UploadLogFile",
     "ACK.TXT",
     success,
     {{"ACK.TXT", ack()}}},
    {"NewFileKeepsTheCaseAsWritten",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "NewTargetFile",
     success,
     {{"NewTarge.tFi", ack()}, {"NEWTARGE.TFI", std::nullopt}}},
    {"ExistingFileKeepsItsOwnCase",
     {{"UPLOAD.LOG", kLog}, {"NEWTARGE.TFI", kOld}},
     {},
     "UPLOAD.LOG",
     "NewTargetFile",
     success,
     {{"NEWTARGE.TFI", kOld + ack()}, {"NewTarge.tFi", std::nullopt}}},

    // Win32 drops a trailing dot or blank from the last component.
    {"TrailingDotIsStripped",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "Ack.",
     success,
     {{"Ack", ack()}, {"Ack.", std::nullopt}}},
    {"TrailingBlankIsStripped",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "ACK  ",
     success,
     {{"ACK", ack()}, {"ACK  ", std::nullopt}}},
    {"TrailingDotReachesExistingFile",
     {{"UPLOAD.LOG", kLog}, {"ACK", kOld}},
     {},
     "UPLOAD.LOG",
     "ack.",
     success,
     {{"ACK", kOld + ack()}}},

    // Devices.
    {"NulAsTarget",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "NUL",
     success,
     {{"NUL", std::nullopt}, {"nul", std::nullopt}}},
    {"NulAsTargetInLowerCase",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "nul",
     success,
     {{"NUL", std::nullopt}, {"nul", std::nullopt}}},
    {"NulAsLog",
     {},
     {},
     "NUL",
     "ACK.TXT",
     success,
     {{"ACK.TXT", ackLine("", "")}, {"NUL", std::nullopt}}},
    // AUX is the first serial port, which the test prefix maps onto /dev/null.
    {"AuxAsTarget",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "AUX",
     success,
     {{"AUX", std::nullopt}}},

    // What is not a file.
    {"DirectoryAsLog",
     {},
     {"SUB"},
     "SUB",
     "ACK.TXT",
     {"Path/File access error", openLog},
     {{"ACK.TXT", std::nullopt}}},
    {"DirectoryAsTarget",
     {{"UPLOAD.LOG", kLog}},
     {"SUB"},
     "UPLOAD.LOG",
     "SUB",
     {"Path/File access error", openTarget},
     {}},
    {"TargetEndingInSeparator",
     {{"UPLOAD.LOG", kLog}},
     {"SUB"},
     "UPLOAD.LOG",
     "SUB\\",
     {"Path/File access error", openTarget},
     {}},
    {"FileWhereDirectoryIsNeeded",
     {{"UPLOAD.LOG", kLog}},
     {},
     "UPLOAD.LOG",
     "UPLOAD.LOG\\ACK.TXT",
     {"Path not found", openTarget},
     {{"UPLOAD.LOG", kLog}}},
    {"EmptyComponentInDirectory",
     {{"UPLOAD.LOG", kLog}, {"SUB/ACK.TXT", kOld}},
     {},
     "UPLOAD.LOG",
     "SUB\\\\ACK.TXT",
     {"Path not found", openTarget},
     {{"SUB/ACK.TXT", kOld}}},
    {"EmptyComponentBeforeDevice",
     {{"UPLOAD.LOG", kLog}},
     {"SUB"},
     "UPLOAD.LOG",
     "SUB\\\\NUL",
     {"Path not found", openTarget},
     {}},
    {"WildcardInDirectory",
     {{"UPLOAD.LOG", kLog}},
     {"SUB"},
     "UPLOAD.LOG",
     "S*\\ACK.TXT",
     {"Path not found", openTarget},
     {{"SUB/ACK.TXT", std::nullopt}}},
};

INSTANTIATE_TEST_SUITE_P(Table, WindowsNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& p) { return std::string(p.param.title); });

}  // namespace
}  // namespace tavik::wintest
