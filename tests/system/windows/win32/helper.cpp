// A small Windows program the Windows-side system tests run under the same
// Wine prefix as tavik.exe, to do what only another Windows process can:
//
//   helper hold FILE       opens FILE (creating it if missing) for reading and
//                          writing with share mode 0, writes "held" and a line
//                          end, and keeps it open until its standard input
//                          ends.
//   helper holdlock FILE   opens FILE shared, takes the byte lock an Append
//                          channel takes, writes "held", waits as hold does.
//   helper shortname FILE  writes the last component of FILE's short name.
//   helper missingdrive    writes a drive letter the system does not have.
//   helper fullpath NAME   writes GetFullPathName of NAME.
//
// Exit status 0 on success, 2 when the call it was asked to make failed (the
// Win32 error code goes to standard error).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "helper: %s failed with error %lu\n", what,
               static_cast<unsigned long>(GetLastError()));
  return 2;
}

void say(const std::string& text) {
  std::string line = text + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

// Blocks until standard input reaches its end (the test closes its pipe).
void waitForEndOfInput() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char byte = 0;
  DWORD count = 0;
  while (ReadFile(input, &byte, 1, &count, nullptr) && count > 0) {
  }
}

int hold(const char* name) {
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("CreateFileA");
  say("held");
  waitForEndOfInput();
  CloseHandle(file);
  return 0;
}

int holdLock(const char* name) {
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("CreateFileA");
  OVERLAPPED where{};
  where.Offset = 0xFFFFFFFEu;
  where.OffsetHigh = 0xFFFFFFFFu;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    return fail("LockFileEx");
  }
  say("held");
  waitForEndOfInput();
  UnlockFileEx(file, 0, 1, 0, &where);
  CloseHandle(file);
  return 0;
}

int shortName(const char* name) {
  char buffer[MAX_PATH + 1];
  DWORD length = GetShortPathNameA(name, buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) return fail("GetShortPathNameA");
  std::string text(buffer, length);
  std::size_t slash = text.find_last_of("\\/");
  say(slash == std::string::npos ? text : text.substr(slash + 1));
  return 0;
}

int missingDrive() {
  DWORD drives = GetLogicalDrives();
  for (char letter = 'Z'; letter >= 'D'; --letter) {
    if ((drives >> (letter - 'A') & 1u) == 0) {
      say(std::string(1, letter));
      return 0;
    }
  }
  SetLastError(ERROR_INVALID_DRIVE);
  return fail("finding a missing drive");
}

int fullPath(const char* name) {
  char buffer[MAX_PATH + 1];
  DWORD length = GetFullPathNameA(name, sizeof buffer, buffer, nullptr);
  if (length == 0 || length >= sizeof buffer) return fail("GetFullPathNameA");
  say(std::string(buffer, length));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "holdlock") == 0) return holdLock(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "shortname") == 0) return shortName(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "missingdrive") == 0) return missingDrive();
  if (argc == 3 && std::strcmp(argv[1], "fullpath") == 0) return fullPath(argv[2]);
  std::fprintf(stderr, "usage: helper hold|holdlock|shortname FILE, missingdrive, fullpath NAME\n");
  return 64;
}
