#include "files/file_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/raise.h"
#include "host/memory_host.h"
#include "runtime/run.h"

namespace tavik {
namespace {

// The resolved text, or the error number the name raises.
struct Outcome {
  std::string text;
  int error = 0;
};

Outcome resolve(MemoryHost& host, std::string_view name) {
  tavik::Run run(host);
  Outcome o;
  o.error = raised(run, [&] { o.text = resolveFileName(host, name).text; });
  return o;
}

struct NameCase {
  std::string name;
  std::string text;  // expected resolved text when error is 0
  int error = 0;
};

void expectOutcomes(MemoryHost& host, const std::vector<NameCase>& cases) {
  for (const NameCase& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    const Outcome got = resolve(host, c.name);
    EXPECT_EQ(got.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(got.text, c.text);
    }
  }
}

// Current directory \BBS on drive C, the host's default.
TEST(ResolveFileName, NamesAgainstTheCurrentDirectory) {
  MemoryHost host;
  expectOutcomes(host, {
                           // One file, five spellings.
                           {"Tavik.cfg", "C:\\BBS\\TAVIK.CFG"},
                           {"tavik.cfg", "C:\\BBS\\TAVIK.CFG"},
                           {"..\\BBS\\Tavik.cfg", "C:\\BBS\\TAVIK.CFG"},
                           {"\\BBS\\Tavik.cfg", "C:\\BBS\\TAVIK.CFG"},
                           {"C:Tavik.cfg", "C:\\BBS\\TAVIK.CFG"},
                           {"c:Tavik.cfg", "C:\\BBS\\TAVIK.CFG"},
                           {"/BBS/Tavik.cfg", "C:/BBS/TAVIK.CFG"},
                           {"C:\\BBS/sub\\x", "C:\\BBS/SUB\\X"},
                           // 8.3: a dot goes in before the ninth byte, the
                           // extension keeps three bytes.
                           {"UPLOADLOGFILE", "C:\\BBS\\UPLOADLO.GFI"},
                           {"UPLOADLOGS.TXT", "", badFileName},
                           {"ABCDEFGH.TXT", "C:\\BBS\\ABCDEFGH.TXT"},
                           {"ABCDEFGHI", "C:\\BBS\\ABCDEFGH.I"},
                           {"A.TEXT", "C:\\BBS\\A.TEX"},
                           {"ACK.TXT  ", "C:\\BBS\\ACK.TXT"},
                           {"LONGDIRECTORY\\x", "C:\\BBS\\LONGDIRE.CTO\\X"},
                           {"LONGDIRECTORYNAME.D\\x", "", badFileName},
                           // Blanks are ordinary bytes.
                           {"A B", "C:\\BBS\\A B"},
                           {" X ", "C:\\BBS\\ X "},
                           // Dots.
                           {".", "C:\\BBS\\"},
                           {".\\Tavik.cfg", "C:\\BBS\\TAVIK.CFG"},
                           {"X\\.\\Y", "C:\\BBS\\X\\Y"},
                           {"..\\Tavik.cfg", "C:\\TAVIK.CFG"},
                           {"A\\..\\X", "C:\\BBS\\X"},
                           {"A\\B\\..\\..\\X", "C:\\BBS\\X"},
                           {"..", "C:\\"},
                           {"..\\..", "", badFileName},
                           {"..\\..\\X", "", badFileName},
                           {"\\..\\X", "", badFileName},
                           {"\\A\\..\\..", "", badFileName},
                           {".x", "", badFileName},
                           {"..x", "", badFileName},
                           {"...", "", badFileName},
                           {".SUB\\X", "", badFileName},
                           {"A.B.C", "", badFileName},
                           {"A..B", "", badFileName},
                           {"SUB.DIR\\X", "C:\\BBS\\SUB.DIR\\X"},
                           {"ACK.", "C:\\BBS\\ACK."},
                           // Wildcards only matter in the last component.
                           {"*.TXT", "", badFileName},
                           {"ACK.TX?", "", badFileName},
                           {"D*R\\X.TXT", "C:\\BBS\\D*R\\X.TXT"},
                           {"\\A?\\B*\\C", "C:\\A?\\B*\\C"},
                           {"D*R\\*", "", badFileName},
                           // Other drives.
                           {"C:", "C:\\BBS\\"},
                           {"D:X", "", deviceUnavailable},
                           {"d:x", "", deviceUnavailable},
                           {"D:\\X", "D:\\X"},
                           {"d:/x", "D:/X"},
                       });
}

TEST(ResolveFileName, RootCurrentDirectory) {
  MemoryHost host;
  host.setCurrentDirectory("");
  expectOutcomes(host, {
                           {"X", "C:\\X"},
                           {"A\\..\\X", "C:\\X"},
                           {"..\\X", "", badFileName},
                           {"C:x", "C:\\X"},
                       });
}

TEST(ResolveFileName, NoSuchDrive) {
  MemoryHost host;
  host.removeDrive();
  expectOutcomes(host, {
                           {"X", "", deviceUnavailable},
                           {"C:X", "", deviceUnavailable},
                           {"\\X", "C:\\X"},
                           {"C:/X", "C:/X"},
                       });
}

// Every byte value inside an otherwise ordinary name: the rejected ones raise
// 64, every other one is kept (a-z upper-cased).  Dot, separators and
// wildcards have rules of their own, tested above.
TEST(ResolveFileName, RejectedBytes) {
  const std::string rejected = "\"+,:;<=>[]|";
  MemoryHost host;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (c == '.' || c == '\\' || c == '/' || c == '*' || c == '?') continue;
    SCOPED_TRACE("byte " + std::to_string(b));
    const Outcome got = resolve(host, std::string("AB") + c + "C");
    if (b < 0x20 || rejected.find(c) != std::string::npos) {
      EXPECT_EQ(got.error, badFileName);
    } else {
      const char kept = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      EXPECT_EQ(got.error, 0);
      EXPECT_EQ(got.text, std::string("C:\\BBS\\AB") + kept + "C");
    }
  }
  // A byte below 0x20 is rejected in a directory too, and at the end (a CR
  // left over from a line).
  EXPECT_EQ(resolve(host, "A\tB\\X").error, badFileName);
  EXPECT_EQ(resolve(host, "ACK.TXT\r").error, badFileName);
}

// The spelling a created file gets (case kept, cut) and the one looked up
// first (as written).
TEST(ResolveFileName, CutAndWrittenSpellingsKeepCase) {
  struct Case {
    std::string dir, name, text, cut, written;
  };
  const std::vector<Case> cases = {
      {"\\BBS", "NewTargetFile", "C:\\BBS\\NEWTARGE.TFI", "C:\\BBS\\NewTarge.tFi",
       "C:\\BBS\\NewTargetFile"},
      {"\\BBS", "sub\\ack.text", "C:\\BBS\\SUB\\ACK.TEX", "C:\\BBS\\sub\\ack.tex",
       "C:\\BBS\\sub\\ack.text"},
      {"\\BBS", "ack.txt  ", "C:\\BBS\\ACK.TXT", "C:\\BBS\\ack.txt", "C:\\BBS\\ack.txt  "},
      {"\\Home\\bbs", "Ack.Txt", "C:\\HOME\\BBS\\ACK.TXT", "C:\\Home\\bbs\\Ack.Txt",
       "C:\\Home\\bbs\\Ack.Txt"},
      {"\\Home\\bbs", "..\\Up.txt", "C:\\HOME\\UP.TXT", "C:\\Home\\Up.txt", "C:\\Home\\Up.txt"},
      {"\\Home\\bbs", "Deep\\..\\x", "C:\\HOME\\BBS\\X", "C:\\Home\\bbs\\x", "C:\\Home\\bbs\\x"},
      {"\\VeryLongDirectory", "x", "C:\\VERYLONGDIRECTORY\\X", "C:\\VeryLongDirectory\\x",
       "C:\\VeryLongDirectory\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " " + c.name);
    MemoryHost host;
    host.setCurrentDirectory(c.dir);
    const ResolvedName r = resolveFileName(host, c.name);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.cut, c.cut);
    EXPECT_EQ(r.written, c.written);
  }
}

// An absolute name whose resolved text is exactly `length` bytes: "C:" and
// components of at most eight letters.
std::string absoluteNameResolvingTo(std::size_t length) {
  std::string name = "\\";
  while (2 + name.size() + 9 <= length) name += "ABCDEFGH\\";
  name.append(length - 2 - name.size(), 'Z');
  return name;
}

TEST(ResolveFileName, LengthLimitCountsTheResolvedName) {
  MemoryHost host;
  const std::string at129 = absoluteNameResolvingTo(129);
  ASSERT_EQ(resolve(host, at129).text.size(), 129u);
  EXPECT_EQ(resolve(host, absoluteNameResolvingTo(130)).error, badFileName);
  // What counts is the name after the cut, not as written.
  const std::string longWritten = "\\" + std::string(300, 'Q');
  EXPECT_EQ(resolve(host, longWritten).text, "C:\\QQQQQQQQ.QQQ");
  // Dots are applied before counting.
  EXPECT_EQ(resolve(host, "\\X\\.." + at129).text, "C:" + at129);
}

// The current directory counts uncut toward the limit.
TEST(ResolveFileName, LongCurrentDirectoryCountsUncut) {
  MemoryHost host;
  const std::string dir = "\\" + std::string(120, 'D');
  host.setCurrentDirectory(dir);
  // "C:" + dir + "\" is 124 bytes.
  const Outcome ok = resolve(host, "ABCDE");
  EXPECT_EQ(ok.error, 0);
  EXPECT_EQ(ok.text, "C:" + dir + "\\ABCDE");
  EXPECT_EQ(resolve(host, "ABCDEF").error, badFileName);
  EXPECT_EQ(resolve(host, "\\ABCDEF").text, "C:\\ABCDEF");
}

// A name the rules refuse says which rule and which part of the name, and
// the resolution that does not raise refuses exactly where the raising one
// raises, with the same error.
TEST(ResolveFileName, RefusalsNameTheRuleAndThePart) {
  struct Case {
    std::string name;
    int error;
    NameFault reason;
    std::string part;
    unsigned char byte = 0;
  };
  // Eleven parts of 12 bytes each, cut already: 143 bytes.
  std::string longName;
  for (int i = 0; i < 11; ++i) longName += "\\ABCDEFGH.IJK";
  const std::vector<Case> cases = {
      {"upload_log.txt", badFileName, NameFault::longPartWithDot, "upload_log.txt"},
      {"LOGS\\A.B.C", badFileName, NameFault::twoDots, "A.B.C"},
      {"LOGS\\.hidden\\X", badFileName, NameFault::leadingDot, ".hidden"},
      {"ACK+1.TXT", badFileName, NameFault::rejectedByte, "ACK+1.TXT", '+'},
      {"A\001B", badFileName, NameFault::rejectedByte, "A\001B", 0x01},
      {"\\..\\X", badFileName, NameFault::aboveRoot, ".."},
      {"*.TXT", badFileName, NameFault::wildcard, "*.TXT"},
      {longName, badFileName, NameFault::tooLong, ""},
  };
  MemoryHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    EXPECT_EQ(resolve(host, c.name).error, c.error);
    NameRefusal refusal;
    EXPECT_FALSE(resolveFileName(host, c.name, refusal).has_value());
    EXPECT_EQ(refusal.error, c.error);
    EXPECT_EQ(refusal.reason, c.reason);
    if (c.reason == NameFault::tooLong) {
      EXPECT_GT(refusal.length, maxResolvedLength);
    } else {
      EXPECT_EQ(refusal.part, c.part);
    }
    if (c.reason == NameFault::rejectedByte) {
      EXPECT_EQ(refusal.byte, c.byte);
    }
  }
  NameRefusal none;
  EXPECT_TRUE(resolveFileName(host, "UPLOAD.LOG", none).has_value());
  EXPECT_EQ(none.reason, NameFault::none);

  host.removeDrive();
  NameRefusal drive;
  EXPECT_FALSE(resolveFileName(host, "UPLOAD.LOG", drive).has_value());
  EXPECT_EQ(drive.error, deviceUnavailable);
  EXPECT_EQ(drive.reason, NameFault::noCurrentDirectory);
}

TEST(DeviceNameOf, FourLettersAndAColon) {
  const std::vector<std::pair<std::string, DeviceName>> cases = {
      {"KYBD:", DeviceName::kybd},  {"kybd:", DeviceName::kybd},     {"SCRN:", DeviceName::scrn},
      {"Cons:", DeviceName::cons},  {"COM1:9600", DeviceName::com1}, {"com2:x", DeviceName::com2},
      {"LPT1:", DeviceName::lpt1},  {"LPT2:", DeviceName::lpt2},     {"lpt3:", DeviceName::lpt3},
      {"PIPE:x", DeviceName::pipe}, {"KYBD", DeviceName::none},      {"LPT1", DeviceName::none},
      {"KYBDX:", DeviceName::none}, {"COM3:", DeviceName::none},     {"NUL:", DeviceName::none},
      {"CON:", DeviceName::none},   {"C:\\KYBD:", DeviceName::none}, {"", DeviceName::none},
  };
  for (const auto& [name, device] : cases) {
    EXPECT_EQ(deviceNameOf(name), device) << name;
  }
}

}  // namespace
}  // namespace tavik
