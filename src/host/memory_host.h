// A host that keeps its files in memory, for tests, fuzzing and benchmarks.
//
// Files are known by their resolved name (ResolvedName::text), so the name
// rules above the seam decide which names meet.  Every call can be made to
// fail: inject() names the call, optionally the file and which occurrence,
// and the fault (or, for a transfer, how many bytes it moves).  Every file
// call is logged, so a test can see the writes a run made and their sizes.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace tavik {

class MemoryHost final : public Host, public StartUp, public DirectoryLocks, public Devices {
 public:
  enum class Call : std::uint8_t {
    openRead,
    openReadWrite,
    create,
    close,
    read,
    write,
    seek,
    seekEnd,
    setLength,
    writeAtEnd,
    commit,
    lock,
    lockDirectory,
    setRawTransfer,
    openDevice,
  };

  struct File {
    std::string data;
    bool device = false;
  };

  // A failure to inject.  It hits the nth call of its kind on a file whose
  // resolved name is `name` (any file when empty), counting from 1; nth 0
  // hits every such call.  With `count` set, a read or write moves that many
  // bytes at most and reports no fault (a short transfer).
  struct Injection {
    Call call;
    Fault fault = Fault::other;
    std::string name;
    int nth = 1;
    std::optional<std::size_t> count;
  };

  struct LoggedCall {
    Call call;
    std::string name;
    std::size_t size = 0;   // bytes asked for by a read or write
    std::size_t moved = 0;  // bytes moved
    Fault fault = Fault::none;
    LockMode lockMode = LockMode::exclusive;  // of a lock call
  };

  MemoryHost();

  // Setting up.
  File& addFile(const std::string& resolvedName, std::string data);
  void addDirectory(const std::string& resolvedName) { directories_.insert(resolvedName); }
  void setCurrentDirectory(std::string dir);  // "\BBS", or "" for the root
  void removeDrive() { driveExists_ = false; }
  void inject(Injection injection) {
    injections_.push_back(std::move(injection));
    injectionHits_.push_back(0);
  }
  void setConsole(bool input, bool output) {
    inputConsole_ = input;
    outputConsole_ = output;
  }
  void removeFile(const std::string& resolvedName) { files_.erase(resolvedName); }
  // Makes writeText refuse: the standard streams lead to a full disk.
  void refuseTextWrites() { refuseTextWrites_ = true; }
  // Directories that changeDirectory accepts, as the command line spells them.
  void addHostDirectory(std::string directory) { hostDirectories_.insert(std::move(directory)); }
  // A device that a device name reaches; its file is known as "<COM1>",
  // "<COM2>" or "<KYBD>" (deviceFileName).
  File& addDevice(Device device, std::string data = {});
  static std::string deviceFileName(Device device);
  // The start-up test's answer, the code base and the break setting found
  // at start-up (the start-up part's).
  void setSystemCheck(SystemCheck check) { systemCheck_ = check; }
  void setCodeBase(std::uint16_t base) { codeBase_ = base; }
  void setBreakChecking(bool on) { breakChecking_ = on; }
  // The parts a host may lack (see host.h).  The memory host has them all
  // until a test takes one away, to run as a system without it would.
  enum class Part : std::uint8_t { startUp, directoryLocks, devices };
  void lack(Part part) {
    if (part == Part::startUp) startUp_ = nullptr;
    if (part == Part::directoryLocks) directoryLocks_ = nullptr;
    if (part == Part::devices) devices_ = nullptr;
  }
  // Called after every logged file call: lets a test change the files
  // between two calls of a run, as another process would.
  void afterEachCall(std::function<void(const LoggedCall&)> hook) {
    afterEachCall_ = std::move(hook);
  }

  // Called once, before the next character or text of standard output is
  // written: the start of a report, when the run has not yet closed
  // anything, so a test can see the state the error left.
  void beforeNextOutput(std::function<void()> hook) { beforeNextOutput_ = std::move(hook); }

  // Looking at the result.
  const File* file(const std::string& resolvedName) const;
  bool exists(const std::string& resolvedName) const { return file(resolvedName) != nullptr; }
  const std::string& output() const { return output_; }
  const std::string& errorOutput() const { return errorOutput_; }
  const std::string& changedTo() const { return changedTo_; }
  // The calls that wrote to standard output: one per character, or one per
  // text written at once.
  int outputWrites() const { return outputWrites_; }
  // Directory locks taken and not yet let go.
  int heldDirectoryLocks() const { return heldDirectoryLocks_; }
  const std::vector<LoggedCall>& calls() const { return log_; }
  std::vector<std::size_t> writeSizes(const std::string& resolvedName) const;
  std::size_t openHandles() const;
  int keyWaits() const { return keyWaits_; }
  bool breakChecking() const { return breakChecking_; }
  int breakSwitches() const { return breakSwitches_; }

  // Host.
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
  bool inputIsConsole() override { return inputConsole_; }
  bool outputIsConsole() override { return outputConsole_; }
  void writeOutput(char c) override;
  void pause() override {}
  void discardKeysAndWaitForKey() override { ++keyWaits_; }
  bool writeText(Stream stream, std::string_view text) override;
  Fault changeDirectory(const std::string& directory) override;
  // Files are known by their resolved names; no refusal has a cause beyond
  // its Fault, and writing is judged by the open.
  std::string hostPath(const ResolvedName& name, bool) override { return name.text; }
  std::string refusalCause() override { return {}; }
  Fault checkWriteAccess(const ResolvedName&) override { return Fault::none; }
  bool namesFilesAfterReports() override { return true; }
  [[noreturn]] void exit(int status) override;
  std::uint16_t codeBase() override { return codeBase_; }
  SystemCheck checkSystem() override { return systemCheck_; }
  void switchOffBreakChecking() override;
  void restoreBreakChecking() override;
  OpenResult openDevice(Device device, bool forWriting) override;

  // What exit throws, so that a test can see the status.  It is the one
  // exception of the system: it unwinds the run's frames in tests, and the
  // core is built with exceptions for them.
  struct Exited {
    int status;
  };

 private:
  struct Handle {
    std::string name;
    std::size_t position = 0;
    bool writable = false;
    bool open = false;
    bool atEnd = false;  // writeAtEnd: every write goes to the end
  };

  OpenResult open(const ResolvedName& name, Call call, bool writable);
  void runBeforeNextOutput();
  const Injection* injected(Call call, const std::string& name);
  Handle& handle(FileHandle file) { return handles_.at(static_cast<std::size_t>(file)); }
  void record(Call call, const std::string& name, std::size_t size, std::size_t moved, Fault f) {
    log_.push_back({call, name, size, moved, f});
    if (afterEachCall_) afterEachCall_(log_.back());
  }

  std::map<std::string, File> files_;
  std::set<std::string> directories_;
  std::vector<Handle> handles_;
  std::vector<Injection> injections_;
  std::vector<int> injectionHits_;  // matching calls seen, per injection
  std::vector<LoggedCall> log_;
  std::function<void(const LoggedCall&)> afterEachCall_;
  std::function<void()> beforeNextOutput_;
  std::string currentDirectory_ = "\\BBS";
  bool driveExists_ = true;
  bool inputConsole_ = false;
  bool outputConsole_ = false;
  int keyWaits_ = 0;
  int outputWrites_ = 0;
  int heldDirectoryLocks_ = 0;
  std::string output_;
  std::string errorOutput_;
  std::string changedTo_;
  std::set<std::string> hostDirectories_;
  bool refuseTextWrites_ = false;
  SystemCheck systemCheck_ = SystemCheck::supported;
  std::uint16_t codeBase_ = fixedCodeBase;
  bool breakChecking_ = true;
  std::optional<bool> savedBreak_;
  int breakSwitches_ = 0;  // calls that changed the setting
};

}  // namespace tavik
