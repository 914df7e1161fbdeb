// The Win32 host: tavik's seam to Windows.
//
// Resolved names reach CreateFileA as their text spells them ("C:\BBS\ACK.TXT");
// the file system's own case-blind lookup, which also finds a file by its
// short name, does the rest.  Drives and their current directories come from
// the system.  Files are opened sharing reading and writing with other
// processes, so a file that another process holds without sharing is refused
// at once with a sharing violation.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace tavik {

// Sorts a Win32 error code (GetLastError) into the conditions the error rules
// tell apart.
Fault faultFromWin32Error(std::uint32_t error);

// Splits a full directory name as GetCurrentDirectory or GetFullPathName give
// it ("C:\BBS\UPLOADS", "C:\") into its drive letter (upper-cased) and the
// directory from the root ("\BBS\UPLOADS", "" for the root).  A UNC name
// ("\\server\share\..."), a device name ("\\.\...") or anything else without
// a drive letter gives nothing.
struct DriveDirectory {
  char drive = 0;
  std::string directory;
};
std::optional<DriveDirectory> splitDriveDirectory(std::string_view full);

class Win32Host final : public Host {
 public:
  Win32Host();

  OpenResult openRead(const ResolvedName& name) override;
  OpenResult openReadWrite(const ResolvedName& name) override;
  Fault create(const ResolvedName& name) override;
  Fault close(FileHandle file) override;

  TransferResult read(FileHandle file, unsigned char* data, std::size_t size) override;
  TransferResult write(FileHandle file, const unsigned char* data, std::size_t size) override;

  PositionResult seek(FileHandle file, std::int64_t offset) override;
  PositionResult seekEnd(FileHandle file) override;
  Fault setLength(FileHandle file, std::int64_t length) override;
  void writeAtEnd(FileHandle file) override;
  Fault commit(FileHandle file) override;

  Fault lock(FileHandle file, LockMode mode, std::chrono::milliseconds bound) override;
  void unlock(FileHandle file) override;

  bool isCharacterDevice(FileHandle file) override;
  Fault setRawTransfer(FileHandle file) override;

  char currentDrive() override;
  std::optional<std::string> currentDirectory(char drive) override;

  bool inputIsConsole() override;
  bool outputIsConsole() override;
  void writeOutput(char c) override;
  void pause() override;
  void discardKeysAndWaitForKey() override;

  bool writeText(Stream stream, std::string_view text) override;
  std::string refusalCause() override;
  // Windows looks the resolved name up as it is; whether it may be written
  // is left to the open.
  std::string hostPath(const ResolvedName& name, bool) override { return name.text; }
  Fault checkWriteAccess(const ResolvedName&) override { return Fault::none; }
  bool namesFilesAfterReports() override { return true; }
  Fault changeDirectory(const std::string& directory) override;
  std::uint16_t codeBase() override { return fixedCodeBase; }
  [[noreturn]] void exit(int status) override;

 private:
  OpenResult openExisting(const ResolvedName& name, std::uint32_t access);

  // Files that writeAtEnd switched to writing at the end.
  std::vector<FileHandle> appendingFiles_;
  // Console modes found before setRawTransfer changed them, put back at close.
  std::map<FileHandle, std::uint32_t> savedConsoleModes_;
  // The letter currentDrive reported while the current directory was a UNC
  // name; that "drive" has no current directory.
  std::optional<char> uncDrive_;
};

}  // namespace tavik
