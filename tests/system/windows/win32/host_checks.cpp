// The Win32 host driven call by call, under Wine or on Windows, in the
// current directory (a fresh one: the driver makes it).  Writes one line per
// failed check and exits 1 when any failed, 0 when all passed.
//
// No test framework: this runs on the Windows side, where the build has
// none.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/win32_host.h"

using tavik::Fault;
using tavik::FileHandle;
using tavik::LockMode;
using tavik::ResolvedName;
using tavik::Win32Host;

namespace {

// These two counters are the only state the groups share besides the host object. check raises
// them, and main prints both and turns failures into the exit status.
int failures = 0;
int checks = 0;

// A failed check is recorded and control returns to the caller, so the rest of the group still
// runs. A group that cannot go on without a result has to test for it itself, as devices does
// after its open.
void check(bool ok, int line, const std::string& what) {
  ++checks;
  if (!ok) {
    ++failures;
    std::printf("host_checks.cpp:%d: FAILED: %s\n", line, what.c_str());
  }
}
// This has to be a macro: __LINE__ then gives the line of the check itself, and #cond spells the
// condition in the report.
#define CHECK(cond) check((cond), __LINE__, #cond)
// The text is built whether or not the check passes, so it must be valid in both cases. That is
// why callers write "here ? *here : ..." instead of reading an optional outright.
#define CHECK_WHAT(cond, what) check((cond), __LINE__, std::string(#cond) + " -- " + (what))

// The switch has no default, so a compiler that warns about unhandled enumerators can point at one
// added to Fault later. The "?" at the end covers a value outside the list.
const char* faultName(Fault f) {
  switch (f) {
    case Fault::none:
      return "none";
    case Fault::sharing:
      return "sharing";
    case Fault::notFound:
      return "notFound";
    case Fault::pathNotFound:
      return "pathNotFound";
    case Fault::accessDenied:
      return "accessDenied";
    case Fault::directoryFull:
      return "directoryFull";
    case Fault::noSpace:
      return "noSpace";
    case Fault::other:
      return "other";
    case Fault::writeProtected:
      return "writeProtected";
    case Fault::unknownUnit:
      return "unknownUnit";
    case Fault::outOfPaper:
      return "outOfPaper";
    case Fault::writeFault:
      return "writeFault";
    case Fault::deviceNotReady:
      return "deviceNotReady";
    case Fault::driveNotReady:
      return "driveNotReady";
    case Fault::badMedia:
      return "badMedia";
    case Fault::hardware:
      return "hardware";
  }
  return "?";
}

// The full name of a file in the current directory, as resolution gives it.
ResolvedName named(std::string_view file) {
  char buffer[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  std::string text(buffer, length);
  // Only a root such as "Z:\" already ends in a backslash, while "Z:\tmp" does not. Adding one
  // regardless would make an empty component, which opening expects the host to refuse.
  if (text.back() != '\\') text.push_back('\\');
  text += file;
  // The file part is appended unexamined, so callers can pass doubled separators or wildcards
  // through to the host. All three members get the same text.
  return {text, text, text};
}

// Reads the file with plain Win32 calls, so what the host wrote is judged without the host's own
// read path. A file that cannot be opened gives "<missing>", which keeps it apart from an empty
// one.
std::string contents(const ResolvedName& name) {
  HANDLE h = CreateFileA(name.text.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[512];
  // At the end of a file ReadFile succeeds with a count of 0, so the loop has to test the count as
  // well as the result.
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  CloseHandle(h);
  return bytes;
}

// Both the fault and the count are checked, so a short write fails too. A failure is reported with
// the line inside this function, not the caller's.
void writeAll(Win32Host& host, FileHandle file, std::string_view bytes) {
  auto result =
      host.write(file, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  CHECK(result.fault == Fault::none && result.count == bytes.size());
}

// Tries Z down to D and returns 0 when all of those letters are taken; A, B and C are not
// considered.
char missingDrive() {
  DWORD drives = GetLogicalDrives();
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    // Bit 0 of the mask stands for A, so 'Z' tests bit 25. The shift binds tighter than &, so the
    // bit is moved down before it is masked.
    if ((drives >> (letter - 'A') & 1u) == 0) return letter;
  }
  return 0;
}

// Checks a pure mapping that needs neither a host nor a file. Several system errors fold into one
// Fault, so each code has its own row; the last two rows pin codes that have to come out as
// Fault::other.
void errorMapping() {
  struct Row {
    DWORD error;
    Fault fault;
  };
  const Row rows[] = {
      {ERROR_SHARING_VIOLATION, Fault::sharing},
      {ERROR_LOCK_VIOLATION, Fault::sharing},
      {ERROR_WRITE_PROTECT, Fault::writeProtected},
      {ERROR_NOT_READY, Fault::driveNotReady},
      {ERROR_BAD_UNIT, Fault::unknownUnit},
      {ERROR_INVALID_DRIVE, Fault::unknownUnit},
      {ERROR_FILE_NOT_FOUND, Fault::notFound},
      {ERROR_PATH_NOT_FOUND, Fault::pathNotFound},
      {ERROR_ACCESS_DENIED, Fault::accessDenied},
      {ERROR_DISK_FULL, Fault::noSpace},
      {ERROR_HANDLE_DISK_FULL, Fault::noSpace},
      {ERROR_CANNOT_MAKE, Fault::directoryFull},
      {ERROR_CRC, Fault::hardware},
      {ERROR_SEEK, Fault::hardware},
      {ERROR_SECTOR_NOT_FOUND, Fault::hardware},
      {ERROR_READ_FAULT, Fault::hardware},
      {ERROR_GEN_FAILURE, Fault::hardware},
      {ERROR_BAD_COMMAND, Fault::hardware},
      {ERROR_WRITE_FAULT, Fault::writeFault},
      {ERROR_OUT_OF_PAPER, Fault::outOfPaper},
      {ERROR_NOT_DOS_DISK, Fault::badMedia},
      {ERROR_WRONG_DISK, Fault::badMedia},
      {ERROR_TOO_MANY_OPEN_FILES, Fault::other},
      {ERROR_INVALID_HANDLE, Fault::other},
  };
  for (const Row& row : rows) {
    Fault got = tavik::faultFromWin32Error(row.error);
    CHECK_WHAT(got == row.fault, "error " + std::to_string(row.error) + " gave " + faultName(got) +
                                     ", expected " + faultName(row.fault));
  }
}

// The rows fix the form of the result: the letter in upper case, the directory in its own case, no
// separator at the end, and an empty string for the root. So "c:\bbs" gives 'C' and "\bbs". Names
// without a drive letter must give nothing at all, which differs from an empty directory.
void driveDirectorySplitting() {
  struct Row {
    const char* full;
    char drive;  // 0: no drive
    const char* directory;
  };
  const Row rows[] = {
      {"C:\\", 'C', ""},
      {"c:\\bbs", 'C', "\\bbs"},
      {"D:\\BBS\\UPLOADS", 'D', "\\BBS\\UPLOADS"},
      {"D:\\BBS\\UPLOADS\\", 'D', "\\BBS\\UPLOADS"},
      {"\\\\?\\E:\\LONG", 'E', "\\LONG"},
      {"\\\\server\\share\\dir", 0, ""},
      {"\\\\.\\pipe\\x", 0, ""},
      {"", 0, ""},
      {"1:\\X", 0, ""},
  };
  for (const Row& row : rows) {
    auto got = tavik::splitDriveDirectory(row.full);
    if (row.drive == 0) {
      CHECK_WHAT(!got.has_value(), std::string("\"") + row.full + "\" gave a drive");
    } else {
      // has_value is tested first, so the optional is read only when it holds something; the
      // message makes the same test for itself.
      CHECK_WHAT(got.has_value() && got->drive == row.drive && got->directory == row.directory,
                 std::string("\"") + row.full + "\" gave " +
                     (got ? std::string(1, got->drive) + " \"" + got->directory + "\""
                          : std::string("nothing")));
    }
  }
}

// Every row expects both kinds of open to fail, and to return noFile along with the fault.
void opening(Win32Host& host) {
  struct Row {
    const char* what;
    ResolvedName name;
    Fault read;
    Fault readWrite;
  };
  // SUB and PLAIN.TXT must exist before the rows run, and NODIR must not. Otherwise a directory, a
  // file used as a directory and a missing directory could not be told apart.
  CreateDirectoryA("SUB", nullptr);
  HANDLE plain = CreateFileA("PLAIN.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(plain);
  const char missing = missingDrive();
  const std::string onMissing = std::string(1, missing) + ":\\ACK.TXT";
  const Row rows[] = {
      {"missing file", named("NOSUCH.TXT"), Fault::notFound, Fault::notFound},
      {"missing directory", named("NODIR\\ACK.TXT"), Fault::pathNotFound, Fault::pathNotFound},
      {"a file as a directory", named("PLAIN.TXT\\ACK.TXT"), Fault::pathNotFound,
       Fault::pathNotFound},
      {"a directory", named("SUB"), Fault::accessDenied, Fault::accessDenied},
      {"a directory with a separator after it", named("SUB\\"), Fault::accessDenied,
       Fault::accessDenied},
      {"a missing directory with a separator after it", named("NODIR\\"), Fault::pathNotFound,
       Fault::pathNotFound},
      {"a drive that does not exist",
       {onMissing, onMissing, onMissing},
       Fault::unknownUnit,
       Fault::unknownUnit},
      {"a wildcard in a directory", named("S*\\ACK.TXT"), Fault::pathNotFound, Fault::pathNotFound},
      {"an empty directory component", named("SUB\\\\PLAIN.TXT"), Fault::pathNotFound,
       Fault::pathNotFound},
  };
  for (const Row& row : rows) {
    auto r = host.openRead(row.name);
    CHECK_WHAT(r.fault == row.read && r.file == tavik::noFile,
               std::string(row.what) + ": openRead gave " + faultName(r.fault));
    // A handle that was opened against expectation is closed, so one failed row does not leave a
    // file open for the groups that follow.
    if (r.file != tavik::noFile) host.close(r.file);
    auto rw = host.openReadWrite(row.name);
    CHECK_WHAT(rw.fault == row.readWrite && rw.file == tavik::noFile,
               std::string(row.what) + ": openReadWrite gave " + faultName(rw.fault));
    if (rw.file != tavik::noFile) host.close(rw.file);
  }
  CHECK(host.create({onMissing, onMissing, onMissing}) == Fault::unknownUnit);
  CHECK(host.create(named("NODIR\\NEW.TXT")) == Fault::pathNotFound);
  // SUB exists, and Win32 by itself folds doubled separators into one, so a plain call would
  // create SUB\NEW.TXT. The host has to refuse the name before that happens.
  CHECK(host.create(named("SUB\\\\NEW.TXT")) == Fault::pathNotFound);
}

// Relies on NEW.TXT being absent at the start. The second create runs on a file holding "kept", so
// truncation would show as empty contents.
void creatingNeverTruncates(Win32Host& host) {
  const ResolvedName name = named("NEW.TXT");
  CHECK(host.create(name) == Fault::none);
  CHECK(contents(name).empty());
  auto opened = host.openReadWrite(name);
  CHECK(opened.fault == Fault::none);
  writeAll(host, opened.file, "kept");
  CHECK(host.close(opened.file) == Fault::none);
  CHECK(host.create(name) == Fault::none);  // exists already: success, untouched
  CHECK_WHAT(contents(name) == "kept", contents(name));
}

void transfers(Win32Host& host) {
  const ResolvedName name = named("DATA.TXT");
  CHECK(host.create(name) == Fault::none);
  auto f = host.openReadWrite(name);
  CHECK(f.fault == Fault::none);
  CHECK(!host.isCharacterDevice(f.file));
  writeAll(host, f.file, "0123456789");
  // seekEnd returns the size, 10 after the ten digits, and also moves the position. The seek to 3
  // is therefore needed before the read.
  auto end = host.seekEnd(f.file);
  CHECK(end.fault == Fault::none && end.value == 10);
  auto at = host.seek(f.file, 3);
  CHECK(at.fault == Fault::none && at.value == 3);
  unsigned char buffer[16] = {};
  // Reading four bytes from offset 3 gives "3456" and leaves the position at 7, which the write
  // after setLength depends on.
  auto got = host.read(f.file, buffer, 4);
  CHECK(got.fault == Fault::none && got.count == 4 &&
        std::string_view(reinterpret_cast<char*>(buffer), 4) == "3456");
  // Cutting the file leaves the position where it was: the next write lands
  // at offset 7, past the new end, and the gap reads as zeros.
  CHECK(host.setLength(f.file, 5) == Fault::none);
  writeAll(host, f.file, "X");
  CHECK(host.close(f.file) == Fault::none);
  // The length 8 is spelled out because the expected bytes contain NULs: five digits, two zeros
  // for offsets 5 and 6, then X at 7. Built without it, the string would stop after "01234".
  CHECK_WHAT(contents(name) == std::string("01234\0\0X", 8), contents(name));

  // A read at the end is a count of 0, no fault.
  auto r = host.openRead(name);
  CHECK(host.seekEnd(r.file).value == 8);
  got = host.read(r.file, buffer, sizeof buffer);
  CHECK(got.fault == Fault::none && got.count == 0);
  // Writing through a read-only handle is refused, not short.
  auto refused = host.write(r.file, buffer, 1);
  CHECK_WHAT(refused.count == 0 && refused.fault == Fault::accessDenied, faultName(refused.fault));
  // An offset before the start of the file must be refused; which fault comes back is left open.
  CHECK(host.seek(r.file, -1).fault != Fault::none);
  CHECK(host.close(r.file) == Fault::none);
}

// Uses two handles on one file within one process. Win32 byte locks belong to the handle, so the
// second conflicts with the first just as another program's would.
void locking(Win32Host& host) {
  const ResolvedName name = named("LOCKED.TXT");
  CHECK(host.create(name) == Fault::none);
  auto first = host.openReadWrite(name);
  auto second = host.openReadWrite(name);
  CHECK(first.fault == Fault::none && second.fault == Fault::none);
  writeAll(host, first.file, "data");
  CHECK(host.lock(first.file, LockMode::exclusive, std::chrono::milliseconds(0)) == Fault::none);

  // Times the refused lock to show that the host really waits for the period it was given instead
  // of failing at once.
  const ULONGLONG began = GetTickCount64();
  CHECK(host.lock(second.file, LockMode::exclusive, std::chrono::milliseconds(300)) ==
        Fault::sharing);
  const ULONGLONG waited = GetTickCount64() - began;
  // The lower bound sits 20 ms under the 300 asked for, because the tick count advances in coarse
  // steps. The upper one leaves room for a slow machine but still catches a wait far too long.
  CHECK_WHAT(waited >= 280 && waited < 3000, std::to_string(waited) + " ms");

  // The lock lies beyond the data: the other handle still reads and writes it.
  unsigned char buffer[8] = {};
  // Eight bytes are asked for and four exist, so a short count without a fault is the right
  // answer.
  auto got = host.read(second.file, buffer, sizeof buffer);
  CHECK(got.fault == Fault::none && got.count == 4);
  // The size is still 4, so locking a byte past the data has not lengthened the file. The call
  // also puts the position at the end, where "more" is then added to give "datamore".
  CHECK(host.seekEnd(second.file).value == 4);
  writeAll(host, second.file, "more");

  host.unlock(first.file);
  CHECK(host.lock(second.file, LockMode::exclusive, std::chrono::milliseconds(300)) == Fault::none);
  // Closing lets go as well.
  CHECK(host.close(second.file) == Fault::none);
  // The second handle was closed without an unlock, so a lock that succeeds with no waiting time
  // shows that the close released it.
  CHECK(host.lock(first.file, LockMode::exclusive, std::chrono::milliseconds(0)) == Fault::none);
  CHECK(host.close(first.file) == Fault::none);
  CHECK_WHAT(contents(name) == "datamore", contents(name));

  // Shared locks stand together and keep an exclusive one out.
  auto reader = host.openRead(name);
  auto other = host.openRead(name);
  CHECK(host.lock(reader.file, LockMode::shared, std::chrono::milliseconds(0)) == Fault::none);
  CHECK(host.lock(other.file, LockMode::shared, std::chrono::milliseconds(0)) == Fault::none);
  auto writer = host.openReadWrite(name);
  CHECK(host.lock(writer.file, LockMode::exclusive, std::chrono::milliseconds(100)) ==
        Fault::sharing);
  // Both readers have to be closed before the writer tries again, since a single remaining shared
  // lock would still keep the exclusive one out.
  CHECK(host.close(reader.file) == Fault::none);
  CHECK(host.close(other.file) == Fault::none);
  CHECK(host.lock(writer.file, LockMode::exclusive, std::chrono::milliseconds(0)) == Fault::none);
  CHECK(host.close(writer.file) == Fault::none);
}

void sharing(Win32Host& host) {
  const ResolvedName name = named("HELD.TXT");
  // Share mode 0 shuts out every other open, so both host opens below must report a sharing fault
  // until this handle is closed.
  HANDLE held = CreateFileA(name.text.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  CHECK(held != INVALID_HANDLE_VALUE);
  auto r = host.openRead(name);
  CHECK_WHAT(r.fault == Fault::sharing, faultName(r.fault));
  auto rw = host.openReadWrite(name);
  CHECK_WHAT(rw.fault == Fault::sharing, faultName(rw.fault));
  CloseHandle(held);

  // What tavik holds, others may still read and write.
  auto mine = host.openReadWrite(name);
  CHECK(mine.fault == Fault::none);
  // Win32 compares access and share mode in both directions. This open must allow reading and
  // writing because the host's handle has both, and it succeeds only if the host's handle allows
  // them in return.
  HANDLE other =
      CreateFileA(name.text.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(other != INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  host.close(mine.file);
}

void devices(Win32Host& host) {
  // The name carries the full directory in front of NUL and is still expected to reach the device,
  // not a file.
  const ResolvedName nul = named("NUL");
  auto d = host.openReadWrite(nul);
  CHECK_WHAT(d.fault == Fault::none, faultName(d.fault));
  // Without an open handle the remaining checks would only repeat the same failure.
  if (d.fault != Fault::none) return;
  CHECK(host.isCharacterDevice(d.file));
  CHECK(host.setRawTransfer(d.file) == Fault::none);
  writeAll(host, d.file, "gone");
  CHECK(host.close(d.file) == Fault::none);
  // The driver runs this with its standard streams redirected.
  CHECK(!host.inputIsConsole());
  CHECK(!host.outputIsConsole());
}

void drives(Win32Host& host) {
  char buffer[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  const std::string full(buffer, length);
  const char drive = host.currentDrive();
  // The system may report its drive letter in lower case while the host must answer in upper case,
  // so 'z' becomes 'Z' here before the comparison.
  const char expectedDrive = full.size() >= 2 && full[0] >= 'a' && full[0] <= 'z'
                                 ? static_cast<char>(full[0] - 'a' + 'A')
                                 : full[0];
  CHECK_WHAT(drive == expectedDrive, full + " gave drive " + std::string(1, drive));
  auto here = host.currentDirectory(drive);
  // Drops the letter and colon: "Z:\tmp" leaves "\tmp". The root leaves a lone backslash, which
  // the host gives as an empty string.
  std::string expected = full.substr(2);
  if (expected == "\\") expected.clear();
  CHECK_WHAT(here && *here == expected, here ? *here : std::string("nothing"));
  // A lower-case letter names the same drive.
  auto lower = host.currentDirectory(static_cast<char>(drive - 'A' + 'a'));
  CHECK(lower == here);

  const char missing = missingDrive();
  // A result of 0 from missingDrive fails the check here, before the host is asked about it.
  CHECK(missing != 0 && !host.currentDirectory(missing).has_value());
  CHECK(!host.currentDirectory('1').has_value());

  // Another drive's current directory comes from the system's "=X:" record.
  const char other = drive == 'C' ? 'Z' : 'C';
  if ((GetLogicalDrives() >> (other - 'A') & 1u) != 0) {
    const std::string key = std::string("=") + other + ":";
    const std::string value = std::string(1, other) + ":\\windows";
    SetEnvironmentVariableA(key.c_str(), value.c_str());
    auto there = host.currentDirectory(other);
    CHECK_WHAT(there && *there == "\\windows", there ? *there : std::string("nothing"));
    // Passing null deletes the variable, which belongs to the whole process and would otherwise
    // outlast this check. With no record, a drive that exists counts as being at its root: an
    // empty string, not the "nothing" a missing drive gives.
    SetEnvironmentVariableA(key.c_str(), nullptr);
    there = host.currentDirectory(other);
    CHECK_WHAT(there && there->empty(), there ? *there : std::string("nothing"));
  }
}

// A current directory without a drive letter: a UNC share on Windows, and
// "\\?\unix\..." under Wine, which gives it back as "unix\...".
void driveless(Win32Host& host) {
  char saved[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryA(sizeof saved, saved);
  CHECK(length > 0 && length < sizeof saved);
  // This moves the whole process, and named builds its paths from the current directory. The group
  // therefore runs last and goes back to the saved directory before its final check.
  if (!SetCurrentDirectoryA("\\\\?\\unix\\tmp")) {
    std::printf("host_checks: no current directory without a drive here; not checked\n");
    return;
  }
  char now[MAX_PATH + 1];
  GetCurrentDirectoryA(sizeof now, now);
  if (tavik::splitDriveDirectory(now)) {
    std::printf("host_checks: \"%s\" has a drive letter; not checked\n", now);
  } else {
    const char drive = host.currentDrive();
    CHECK_WHAT(drive >= 'A' && drive <= 'Z', std::string(1, drive));
    // The letter the host reports must not belong to a real drive, or names relative to the
    // current drive would silently reach files there.
    CHECK_WHAT((GetLogicalDrives() >> (drive - 'A') & 1u) == 0,
               std::string(1, drive) + ": is a drive the system has");
    CHECK(!host.currentDirectory(drive).has_value());
    // A name from the root on that "drive" reaches nothing either.
    const std::string rooted = std::string(1, drive) + ":\\TAVIK.CFG";
    auto r = host.openRead({rooted, rooted, rooted});
    CHECK_WHAT(r.fault == Fault::unknownUnit, faultName(r.fault));
    // Drives named outright keep their directories.
    CHECK(host.currentDirectory('C').has_value());
  }
  SetCurrentDirectoryA(saved);
  // Shows that the host follows the change back and has not kept the substitute letter. A
  // lower-case letter is folded as in drives, so 'c' is compared as 'C'.
  CHECK(host.currentDrive() == (saved[0] >= 'a' ? saved[0] - 'a' + 'A' : saved[0]));
}

}  // namespace

// One host serves all groups, which run in one directory and leave their files behind, so a new
// group needs file names of its own. The summary line is printed even when nothing failed.
int main() {
  Win32Host host;
  errorMapping();
  driveDirectorySplitting();
  opening(host);
  creatingNeverTruncates(host);
  transfers(host);
  locking(host);
  sharing(host);
  devices(host);
  drives(host);
  driveless(host);
  std::printf("%d of %d host checks failed\n", failures, checks);
  return failures == 0 ? 0 : 1;
}
