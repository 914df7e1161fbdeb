// The host on a POSIX system.
//
// The machine has one drive, C; its root is "/" and its current directory is
// the working directory.  A resolved name finds its host file through
// findHostFile (posix_names.cpp), since host names keep letter case and are
// not cut to 8.3.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "host/host.h"

namespace tavik {

// The host's condition for errno after a call of the given kind: the one
// place where errno values are sorted.
enum class PosixCall : std::uint8_t { open, create, read, write, close, seek, setLength };
Fault faultFromErrno(int error, PosixCall call);

// Where a resolved name leads: the open directory that holds its last
// component, and the host spelling of that component.
struct HostPath {
  int directory = -1;  // a descriptor opened only to name the directory; the caller closes it
  std::string entry;   // empty when no entry matched the last component
  std::string create;  // the spelling a new file gets
  Fault fault = Fault::none;
  // The directory's own path, ending in '/', as found; after a fault, the
  // part found and from there on the name as written, the last component
  // included.
  std::string directoryPath;
};
HostPath findHostFile(const ResolvedName& name);

// Notes the cause in words of a refusal that no errno tells (the text is
// kept, not copied: a literal), for PosixHost::refusalCause.
void noteRefusalCause(const char* cause);

class PosixHost final : public Host, public DirectoryLocks {
 public:
  // Opens closed standard streams on /dev/null, and ignores SIGPIPE and
  // SIGXFSZ, so that a report to a closed pipe or a write past the file-size
  // limit fails as a call and the run ends in order.
  PosixHost();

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
  OpenResult lockDirectory(const ResolvedName& name, std::chrono::milliseconds bound) override;
  void unlockDirectory(FileHandle lock) override;
  bool isCharacterDevice(FileHandle file) override;
  Fault setRawTransfer(FileHandle file) override;
  char currentDrive() override { return 'C'; }
  std::optional<std::string> currentDirectory(char drive) override;
  bool inputIsConsole() override;
  bool outputIsConsole() override;
  void writeOutput(char c) override;
  void pause() override;
  void discardKeysAndWaitForKey() override;
  bool writeText(Stream stream, std::string_view text) override;
  Fault changeDirectory(const std::string& directory) override;
  std::uint16_t codeBase() override { return fixedCodeBase; }
  [[noreturn]] void exit(int status) override;
  std::string hostPath(const ResolvedName& name, bool creating) override;
  std::string refusalCause() override;
  Fault checkWriteAccess(const ResolvedName& name) override;
  bool namesFilesAfterReports() override { return true; }

 private:
  OpenResult open(const ResolvedName& name, int flags);
  // The lock file beside the file opened as `fd`, open and locked, or -1
  // with the fault when it cannot be had in time; -1 with Fault::none when
  // there is none to be had (the file is then locked itself), or when a
  // shared lock goes without.
  struct LockFileResult {
    int fd = -1;
    Fault fault = Fault::none;
    bool made = false;     // this run made it
    bool without = false;  // a shared lock that goes without
  };
  LockFileResult lockBeside(int fd, LockMode mode, std::chrono::milliseconds bound);

  // Where the disk files that are open were found (the directory, opened
  // only to name it, and the entry), for their lock files; and the lock
  // files held for them.
  struct OpenName {
    int fd;
    int directory;
    std::string entry;
  };
  std::vector<OpenName> openNames_;
  struct HeldLock {
    int fd;
    int lockFd;  // -1: the file itself is locked
  };
  std::vector<HeldLock> heldLocks_;

  // Terminal settings to put back when a raw device channel closes.
  struct SavedTerminal {
    int fd;
    termios settings;
  };
  std::vector<SavedTerminal> savedTerminals_;
  // Standard output and standard error were closed when the process
  // started: what is written to them goes nowhere, and says so.
  bool closedAtStart_[3] = {false, false, false};
};

}  // namespace tavik
