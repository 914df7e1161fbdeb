// The Win32 host.  See win32_host.h.
#include "host/win32_host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace tavik {

namespace {

// Every file is shared for reading and writing with other processes.  Win32
// has no "default" sharing: a handle opened with share mode 0 would lock
// everyone else out.  Sharing both ways is the nearest to an open that asks
// for nothing, and a process that holds a file without sharing still refuses
// this open with ERROR_SHARING_VIOLATION.
constexpr DWORD shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The lock of an Append channel is one byte at the very top of the offset
// range: no file reaches it, so it orders writers without ever blocking a
// reader of the data.
constexpr DWORD lockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD lockOffsetHigh = 0xFFFFFFFFu;

// How long one wait between two attempts at a held lock lasts.
constexpr DWORD lockRetryMilliseconds = 20;

// The pause before the key hold.
constexpr DWORD holdPauseMilliseconds = 200;

// How long the key hold lets typed-ahead keys arrive before it calls them
// all discarded.
constexpr DWORD typeAheadSettleMilliseconds = 50;

HANDLE toHandle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}
FileHandle toFile(HANDLE handle) {
  return reinterpret_cast<FileHandle>(handle);
}

Fault lastFault() {
  return faultFromWin32Error(GetLastError());
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// The current directory of the process, as the system gives it.
std::string processDirectory() {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

// The full name that "X:" stands for: the drive's own current directory,
// which the system keeps for drives other than the current one (in the
// hidden "=X:" environment variable), or the drive's root.
std::string driveFullName(char drive) {
  const char relative[3] = {drive, ':', '\0'};
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD length =
        GetFullPathNameA(relative, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return {};
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

bool driveExists(char drive) {
  if (drive < 'A' || drive > 'Z') return false;
  return (GetLogicalDrives() >> (drive - 'A') & 1u) != 0;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A key press that is only a modifier (shift, control, alt, the lock keys)
// does not end the key hold, as a character-reading hold would not see it.
bool isModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

bool isConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A name on a drive the system does not have.  Win32 itself answers such a
// name as a missing file or a missing path, depending on the system (Wine
// says file); tavik answers it as it answers a relative name on that drive.
bool onMissingDrive(const std::string& text) {
  if (text.size() < 2 || text[1] != ':') return false;
  const char drive = upper(text[0]);
  if (auto process = splitDriveDirectory(processDirectory()); process && process->drive == drive) {
    return false;
  }
  return !driveExists(drive);
}

// Win32 reads two separators in a row as one; tavik reads them as an empty
// component, which names no directory, as on its other hosts.
bool hasEmptyDirectory(const std::string& text) {
  for (std::size_t i = 2; i + 1 < text.size(); ++i) {
    if (isSeparator(text[i]) && isSeparator(text[i + 1])) return true;
  }
  return false;
}

}  // namespace

namespace {
// The last refusal's error code, or a cause that no code tells.
std::uint32_t refusedError = 0;
const char* refusalText = nullptr;
char lockWaitText[64];
}  // namespace

Fault faultFromWin32Error(std::uint32_t error) {
  refusedError = error;
  refusalText = nullptr;
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Fault::sharing;
    // Judgement: a drive that another process has locked for its own use
    // (a disk utility) is a conflict with that process, like a sharing one.
    case ERROR_DRIVE_LOCKED:
      return Fault::sharing;

    case ERROR_WRITE_PROTECT:
      return Fault::writeProtected;

    case ERROR_NOT_READY:
      return Fault::driveNotReady;
    // Judgement: an empty removable drive is a drive that is not ready.
    case ERROR_NO_MEDIA_IN_DRIVE:
      return Fault::driveNotReady;

    case ERROR_BAD_UNIT:
    case ERROR_INVALID_DRIVE:
      return Fault::unknownUnit;
    // Judgement: a device the system no longer has is a unit it does not know.
    case ERROR_DEV_NOT_EXIST:
      return Fault::unknownUnit;

    case ERROR_FILE_NOT_FOUND:
      return Fault::notFound;

    case ERROR_PATH_NOT_FOUND:
      return Fault::pathNotFound;
    // Judgement: "the directory name is invalid" comes when a file stands
    // where the path needs a directory; that is a path that is not there.
    case ERROR_DIRECTORY:
      return Fault::pathNotFound;
    // Judgement: a resolved name has passed tavik's own byte rules, so what
    // Win32 still finds invalid is a wildcard in a directory of the path,
    // and no directory is named like that.
    case ERROR_INVALID_NAME:
      return Fault::pathNotFound;

    case ERROR_ACCESS_DENIED:
      return Fault::accessDenied;

    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Fault::noSpace;

    case ERROR_CANNOT_MAKE:
      return Fault::directoryFull;

    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
      return Fault::hardware;

    case ERROR_WRITE_FAULT:
      return Fault::writeFault;

    case ERROR_OUT_OF_PAPER:
      return Fault::outOfPaper;

    case ERROR_NOT_DOS_DISK:
    case ERROR_WRONG_DISK:
      return Fault::badMedia;
    // Judgement: a medium the system does not recognise is one it cannot read.
    case ERROR_UNRECOGNIZED_MEDIA:
      return Fault::badMedia;

    // Judgement: a serial or parallel device that stops answering within its
    // time-out is a character device that is not ready.
    case ERROR_SEM_TIMEOUT:
      return Fault::deviceNotReady;

    default:
      return Fault::other;
  }
}

std::optional<DriveDirectory> splitDriveDirectory(std::string_view full) {
  // The long-name prefix "\\?\" may stand before a drive letter.
  if (full.size() >= 4 && full.substr(0, 4) == "\\\\?\\") full.remove_prefix(4);
  if (full.size() < 2 || full[1] != ':') return std::nullopt;
  const char drive = upper(full[0]);
  if (drive < 'A' || drive > 'Z') return std::nullopt;
  std::string_view rest = full.substr(2);
  while (!rest.empty() && isSeparator(rest.back())) rest.remove_suffix(1);
  std::string directory;
  directory.reserve(rest.size() + 1);
  if (!rest.empty() && !isSeparator(rest.front())) directory.push_back('\\');
  for (char c : rest) directory.push_back(c == '/' ? '\\' : c);
  return DriveDirectory{drive, std::move(directory)};
}

// The file system's own lookup ignores case and finds a file by its short
// name, so every spelling of a name is one file, and CREATE_NEW makes it once
// however runs race: no directory lock is needed.  Device names reach no
// device here, and there is no version test or break setting.
Win32Host::Win32Host() : Host({}) {}

OpenResult Win32Host::openExisting(const ResolvedName& name, std::uint32_t access) {
  const std::string& text = name.text;
  if (onMissingDrive(text)) return {noFile, Fault::unknownUnit};
  if (hasEmptyDirectory(text)) return {noFile, Fault::pathNotFound};
  // A name that ends in a separator, or is only a drive, names a directory
  // itself.  Ask whether the path is there at all (a missing directory is
  // its own refusal), then refuse it as a file.
  if (text.empty() || isSeparator(text.back()) || (text.size() == 2 && text[1] == ':')) {
    if (text.empty() || GetFileAttributesA(text.c_str()) == INVALID_FILE_ATTRIBUTES) {
      Fault fault = text.empty() ? Fault::notFound : lastFault();
      return {noFile, fault == Fault::notFound ? Fault::pathNotFound : fault};
    }
    return {noFile, Fault::accessDenied};
  }

  HANDLE handle = CreateFileA(text.c_str(), access, shareMode, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {noFile, lastFault()};

  // Only a disk file or a character device is a file to tavik; a directory
  // (reachable when the system grants it) or a pipe is refused.
  bool usable = false;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      usable = true;
      break;
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info{};
      usable = GetFileInformationByHandle(handle, &info) != 0 &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
      break;
    }
    default:
      break;
  }
  if (!usable) {
    CloseHandle(handle);
    return {noFile, Fault::accessDenied};
  }
  return {toFile(handle), Fault::none};
}

OpenResult Win32Host::openRead(const ResolvedName& name) {
  return openExisting(name, GENERIC_READ);
}

OpenResult Win32Host::openReadWrite(const ResolvedName& name) {
  OpenResult opened = openExisting(name, GENERIC_READ | GENERIC_WRITE);
  if (opened.fault != Fault::notFound && opened.fault != Fault::accessDenied &&
      opened.fault != Fault::other) {
    return opened;
  }
  // Some character devices open only one way: CON gives the keyboard for
  // reading and the screen for writing, and refuses both at once.  A device
  // channel in Append mode only ever writes, so the writing half will do.
  // A disk file is never taken this way: one that can be written but not
  // read stays refused.
  HANDLE handle = CreateFileA(name.text.c_str(), GENERIC_WRITE, shareMode, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return opened;
  if (GetFileType(handle) != FILE_TYPE_CHAR) {
    CloseHandle(handle);
    return opened;
  }
  return {toFile(handle), Fault::none};
}

Fault Win32Host::create(const ResolvedName& name) {
  if (onMissingDrive(name.text)) return Fault::unknownUnit;
  if (hasEmptyDirectory(name.text)) return Fault::pathNotFound;
  // The file system keeps the letter case a file is created with, so a new
  // file gets the cut spelling, case as written ("NewTarge.tFi"); lookups
  // ignore case, so it is the same file as the upper-case text names.
  const std::string& spelling = name.cut.empty() ? name.text : name.cut;
  // CREATE_NEW never truncates: when another run made the file first the
  // call fails with ERROR_FILE_EXISTS, and the file is simply there.
  HANDLE handle = CreateFileA(spelling.c_str(), GENERIC_WRITE, shareMode, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS) return Fault::none;
    // Judgement: a disk too full for an empty new file has no room for its
    // directory entry (an empty file takes no data).
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return Fault::directoryFull;
    return faultFromWin32Error(error);
  }
  if (!CloseHandle(handle)) return lastFault();
  return Fault::none;
}

Fault Win32Host::close(FileHandle file) {
  HANDLE handle = toHandle(file);
  appendingFiles_.erase(std::remove(appendingFiles_.begin(), appendingFiles_.end(), file),
                        appendingFiles_.end());
  if (auto saved = savedConsoleModes_.find(file); saved != savedConsoleModes_.end()) {
    SetConsoleMode(handle, saved->second);
    savedConsoleModes_.erase(saved);
  }
  if (!CloseHandle(handle)) return lastFault();
  return Fault::none;
}

TransferResult Win32Host::read(FileHandle file, unsigned char* data, std::size_t size) {
  const DWORD asked =
      static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  DWORD count = 0;
  if (!ReadFile(toHandle(file), data, asked, &count, nullptr)) {
    DWORD error = GetLastError();
    // The end of the data, as some devices and pipes report it.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return {0, Fault::none};
    return {0, faultFromWin32Error(error)};
  }
  return {count, Fault::none};
}

TransferResult Win32Host::write(FileHandle file, const unsigned char* data, std::size_t size) {
  const DWORD offered =
      static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  DWORD count = 0;
  // An offset of all ones writes at the end of the file, found and written
  // in one step: what a handle opened with FILE_APPEND_DATA alone does.
  OVERLAPPED atEnd{};
  atEnd.Offset = 0xFFFFFFFFu;
  atEnd.OffsetHigh = 0xFFFFFFFFu;
  const bool appending =
      std::find(appendingFiles_.begin(), appendingFiles_.end(), file) != appendingFiles_.end();
  if (!WriteFile(toHandle(file), data, offered, &count, appending ? &atEnd : nullptr)) {
    DWORD error = GetLastError();
    // Bytes the system took before it stopped make this a short write.
    if (count > 0) return {count, Fault::none};
    return {0, faultFromWin32Error(error)};
  }
  return {count, Fault::none};
}

PositionResult Win32Host::seek(FileHandle file, std::int64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(toHandle(file), distance, &position, FILE_BEGIN)) return {0, lastFault()};
  return {position.QuadPart, Fault::none};
}

PositionResult Win32Host::seekEnd(FileHandle file) {
  LARGE_INTEGER distance{};
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(toHandle(file), distance, &position, FILE_END)) return {0, lastFault()};
  return {position.QuadPart, Fault::none};
}

Fault Win32Host::setLength(FileHandle file, std::int64_t length) {
  HANDLE handle = toHandle(file);
  LARGE_INTEGER zero{};
  LARGE_INTEGER current{};
  if (!SetFilePointerEx(handle, zero, &current, FILE_CURRENT)) return lastFault();
  LARGE_INTEGER target{};
  target.QuadPart = length;
  Fault fault = Fault::none;
  if (!SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    fault = lastFault();
  }
  // The file position stays where it was, whatever the cut did.
  if (!SetFilePointerEx(handle, current, nullptr, FILE_BEGIN) && fault == Fault::none) {
    fault = lastFault();
  }
  return fault;
}

// Windows gives the append of FILE_APPEND_DATA per write (see write), so the
// handle that read the window and cut the file keeps its write access.
void Win32Host::writeAtEnd(FileHandle file) {
  appendingFiles_.push_back(file);
}

// FlushFileBuffers writes the file's data and its length through the
// system's cache to the disk.  A device without buffers says it cannot.
Fault Win32Host::commit(FileHandle file) {
  if (FlushFileBuffers(toHandle(file))) return Fault::none;
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_HANDLE) return Fault::none;
  return faultFromWin32Error(error);
}

Fault Win32Host::lock(FileHandle file, LockMode mode, std::chrono::milliseconds bound) {
  HANDLE handle = toHandle(file);
  const ULONGLONG start = GetTickCount64();
  const ULONGLONG limit = bound.count() > 0 ? static_cast<ULONGLONG>(bound.count()) : 0;
  for (;;) {
    OVERLAPPED where{};
    where.Offset = lockOffsetLow;
    where.OffsetHigh = lockOffsetHigh;
    const DWORD kind = mode == LockMode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (LockFileEx(handle, kind | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
      return Fault::none;
    }
    const DWORD error = GetLastError();
    switch (error) {
      case ERROR_LOCK_VIOLATION:
      case ERROR_IO_PENDING:
        break;  // another run holds it: wait and try again
      // Judgement: a file system or device that takes no byte-range locks
      // (or not this far out) is used without one.
      case ERROR_INVALID_FUNCTION:
      case ERROR_NOT_SUPPORTED:
      case ERROR_INVALID_PARAMETER:
        return Fault::none;
      default:
        return faultFromWin32Error(error);
    }
    const ULONGLONG waited = GetTickCount64() - start;
    if (waited >= limit) {
      std::snprintf(lockWaitText, sizeof lockWaitText, "locked by another process for %llu s",
                    static_cast<unsigned long long>((limit + 500) / 1000));
      refusalText = lockWaitText;
      return Fault::sharing;
    }
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(lockRetryMilliseconds, limit - waited)));
  }
}

void Win32Host::unlock(FileHandle file) {
  OVERLAPPED where{};
  where.Offset = lockOffsetLow;
  where.OffsetHigh = lockOffsetHigh;
  UnlockFileEx(toHandle(file), 0, 1, 0, &where);
}

bool Win32Host::isCharacterDevice(FileHandle file) {
  return GetFileType(toHandle(file)) == FILE_TYPE_CHAR;
}

Fault Win32Host::setRawTransfer(FileHandle file) {
  HANDLE handle = toHandle(file);
  DWORD mode = 0;
  // Only the console handles characters on their way; every other character
  // device (NUL, a serial port) already moves bytes untouched.
  if (!GetConsoleMode(handle, &mode)) return Fault::none;
  DWORD events = 0;
  const bool input = GetNumberOfConsoleInputEvents(handle, &events) != 0;
  // Console output keeps its processing: without it CR and LF would show as
  // symbols instead of moving the cursor, and the console changes no byte.
  const DWORD raw = input ? mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                                       ENABLE_ECHO_INPUT)
                          : mode;
  if (raw != mode && !SetConsoleMode(handle, raw)) return lastFault();
  savedConsoleModes_.try_emplace(file, mode);
  return Fault::none;
}

char Win32Host::currentDrive() {
  const std::string full = processDirectory();
  if (auto split = splitDriveDirectory(full)) {
    uncDrive_.reset();
    return split->drive;
  }
  // A UNC current directory has no drive letter.  Report a letter the system
  // does not have, so that a name written with no drive reaches nothing
  // (currentDirectory of it gives nothing, and a name from the root finds no
  // such drive) instead of silently landing on another drive.
  const DWORD drives = GetLogicalDrives();
  char letter = 'C';
  for (char candidate = 'C'; candidate <= 'Z'; ++candidate) {
    if ((drives >> (candidate - 'A') & 1u) == 0) {
      letter = candidate;
      break;
    }
  }
  uncDrive_ = letter;
  return letter;
}

std::optional<std::string> Win32Host::currentDirectory(char drive) {
  drive = upper(drive);
  const std::string full = processDirectory();
  const std::optional<DriveDirectory> process = splitDriveDirectory(full);
  if (!process && uncDrive_ && *uncDrive_ == drive) return std::nullopt;
  // The drive of the process's own current directory is there; only other
  // drives are looked up among the system's drives.
  if (process && process->drive == drive) return process->directory;
  if (!driveExists(drive)) return std::nullopt;
  const std::optional<DriveDirectory> other = splitDriveDirectory(driveFullName(drive));
  if (!other || other->drive != drive) return std::nullopt;
  return other->directory;
}

bool Win32Host::inputIsConsole() {
  return isConsoleHandle(GetStdHandle(STD_INPUT_HANDLE));
}

bool Win32Host::outputIsConsole() {
  return isConsoleHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}

void Win32Host::writeOutput(char c) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(output, &c, 1, &written, nullptr);
}

bool Win32Host::writeText(Stream stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return false;
    text.remove_prefix(written);
  }
  return true;
}

std::string Win32Host::refusalCause() {
  if (refusalText) return refusalText;
  switch (refusedError) {
    case 0:
      return {};
    case ERROR_FILE_NOT_FOUND:
      return "no such file or directory";
    case ERROR_PATH_NOT_FOUND:
      return "a directory on the path does not exist";
    case ERROR_DIRECTORY:
      return "not a directory";
    case ERROR_ACCESS_DENIED:
      return "access denied (read-only, a directory, or not permitted)";
    case ERROR_SHARING_VIOLATION:
      return "held open by another program that does not share it";
    case ERROR_LOCK_VIOLATION:
      return "locked by another program";
    case ERROR_WRITE_PROTECT:
      return "a write-protected medium";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "no space left on the disk";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "no handle left";
    default: {
      char code[32];
      std::snprintf(code, sizeof code, "system error %lu",
                    static_cast<unsigned long>(refusedError));
      return code;
    }
  }
}

Fault Win32Host::changeDirectory(const std::string& directory) {
  if (SetCurrentDirectoryA(directory.c_str())) return Fault::none;
  return lastFault();
}

void Win32Host::pause() {
  Sleep(holdPauseMilliseconds);
}

void Win32Host::discardKeysAndWaitForKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!isConsoleHandle(input)) return;
  // Keys typed so far are thrown away.  A console fed by a terminal (Wine's)
  // takes in typed bytes only when its input is waited on, so wait briefly
  // after each flush and flush again until nothing more comes.
  FlushConsoleInputBuffer(input);
  for (int round = 0; round < 8; ++round) {
    WaitForSingleObject(input, typeAheadSettleMilliseconds);
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(input, &pending) || pending == 0) break;
    FlushConsoleInputBuffer(input);
  }
  for (;;) {
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!ReadConsoleInputA(input, &record, 1, &count)) return;
    if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !isModifierKey(record.Event.KeyEvent.wVirtualKeyCode)) {
      return;
    }
  }
}

void Win32Host::exit(int status) {
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace tavik
