// A medium that runs out of room, made for real: a small tmpfs mounted for
// the case (skipped where this machine does not allow mounting).
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "app/main_sequence.h"
#include "wine_harness.h"

namespace tavik::wintest {
namespace {

const std::string kLog = "Joe,Smith\r\n";

class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directory(at_);
    mounted_ = ::mount("tavik", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Fills the file system: what is left is the room in the last page of the
// files already there.
void fill(const fs::path& dir) {
  int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

struct MediaCase {
  const char* title;
  const char* mountOptions;
  std::optional<std::string> targetBefore;
  bool filled;
  const char* message;
  unsigned step;
  std::optional<std::string> targetAfter;  // nothing: must not exist
};

void PrintTo(const MediaCase& c, std::ostream* os) {
  *os << c.title;
}

class FullMedium : public ::testing::TestWithParam<MediaCase> {};

TEST_P(FullMedium, GivesItsErrorAndTakesBackWhatWasAccepted) {
  const MediaCase& c = GetParam();
  TempDir root;
  SmallFileSystem small(root / "fs", c.mountOptions);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path dir = root / "fs";
  writeFile(dir / "Tavik.cfg", "UPLOAD.LOG\r\nACK.TXT\r\n");
  writeFile(dir / "UPLOAD.LOG", kLog);
  if (c.targetBefore) writeFile(dir / "ACK.TXT", *c.targetBefore);
  if (c.filled) fill(dir);

  const RunResult run = runTavik(dir);

  EXPECT_EQ(show(run.out), show(report(c.message, c.step))) << run;
  EXPECT_EQ(run.exitCode, 1) << run;
  const auto target = readFileIfAny(dir / "ACK.TXT");
  EXPECT_EQ(target.has_value(), c.targetAfter.has_value());
  if (target && c.targetAfter) {
    EXPECT_EQ(show(*target), show(*c.targetAfter));
  }
}

const std::string kOld(4096 - 40, 'o');

const MediaCase kMediaCases[] = {
    // Room for the directory and two files: the target cannot be created.
    {"NoRoomForTheNewTarget", "size=64k,nr_inodes=3", std::nullopt, false, "Too many files",
     openTarget, std::nullopt},
    // The target's last page has room for 40 bytes of the line; the system
    // takes just those, the close reports the rest, and the 40 bytes are
    // taken back.
    {"DiskFullWhenTheLineIsWrittenOut", "size=64k", kOld, true, "Disk full", normalEnd, kOld},
};

INSTANTIATE_TEST_SUITE_P(Table, FullMedium, ::testing::ValuesIn(kMediaCases),
                         [](const auto& p) { return std::string(p.param.title); });

}  // namespace
}  // namespace tavik::wintest
