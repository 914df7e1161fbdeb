// The seam's file part: the calls on files and devices, and the names of
// drives and directories.  src/files reaches the operating system through
// this part alone.  See host.h for the seam as a whole.
//
// A host receives file names already resolved (see ResolvedName) and answers
// with values: a count, a length, or a Fault saying why the operating system
// refused.  It never raises a run-time error itself; turning a Fault into an
// error number is the job of the file layer, which knows the operation and
// the channel.  The calls are made per block, per channel or per run, never
// per byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavik {

// Why the operating system refused a call, sorted into the conditions that
// the error rules tell apart.  The first group is what a refused open, read,
// write or close reports; the second is the hardware-failure family.
enum class Fault : std::uint8_t {
  none,
  sharing,        // a sharing or lock violation, or a file busy elsewhere
  notFound,       // the last component names nothing
  pathNotFound,   // a directory of the path is missing or is not a directory
  accessDenied,   // refused for any other reason the host can name
  directoryFull,  // a create found no room for another directory entry
  noSpace,        // a write found the disk (or the size limit) full
  other,          // any failure that fits none of the above
  // Hardware failures.
  writeProtected,  // the medium is write-protected
  unknownUnit,     // the unit (drive, device) does not exist
  outOfPaper,      // a printer is out of paper
  writeFault,      // a write fault
  deviceNotReady,  // a character device is not ready
  driveNotReady,   // a disk drive is not ready
  badMedia,        // a medium of a type that cannot be read
  hardware,        // any other hardware failure
};

constexpr bool isHardwareFault(Fault f) {
  return f >= Fault::writeProtected;
}

// A file name after resolution, in the three spellings a host may need.  All
// three have the same components, separated by the same '\\' or '/' bytes,
// after "X:" (the drive letter and colon).
//  - text:    the resolved name: letters a-z upper-cased, components cut to
//             8.3.  Two names are the same file exactly when their texts are.
//  - cut:     text with the letter case as written (the spelling a created
//             file gets on a host that keeps case).
//  - written: the components as written, case kept and nothing cut (what a
//             case-keeping host looks up first).
// Working-directory components appear in all three as the host gave them
// (only upper-cased in text).
struct ResolvedName {
  std::string text;
  std::string cut;
  std::string written;
};

// An open file.  The value is the host's own (a descriptor, a handle, an
// index); -1 never names an open file.
using FileHandle = std::intptr_t;
inline constexpr FileHandle noFile = -1;

struct OpenResult {
  FileHandle file = noFile;
  Fault fault = Fault::none;
};

// A transfer: the bytes moved, or the fault that stopped it before any moved.
// A write with fault none and count below the size asked is a short write.
struct TransferResult {
  std::size_t count = 0;
  Fault fault = Fault::none;
};

// A position or a length in bytes, or the fault.
struct PositionResult {
  std::int64_t value = 0;
  Fault fault = Fault::none;
};

enum class LockMode : std::uint8_t { shared, exclusive };

// The devices that device names ("KYBD:", "COM1:", "COM2:") reach.
enum class Device : std::uint8_t { keyboard, serial1, serial2 };

// Locks on the directory that holds a file: a part of the file calls that
// only a host whose names are spelled more than one way needs (POSIX, where
// "ack.txt" and "ACK.TXT" are two files).
class DirectoryLocks {
 public:
  // Takes an exclusive lock on the directory that holds the named file,
  // waiting at most `bound` as FileSystem::lock does, so that runs that look
  // a missing file up and create it do so one at a time.  Gives a handle for
  // unlockDirectory, or noFile with Fault::none where the directory cannot
  // be locked (the file is then looked up and created without one).
  // Fault::sharing when another holder does not let go in time; other faults
  // as an open would give them.
  virtual OpenResult lockDirectory(const ResolvedName& name, std::chrono::milliseconds bound) = 0;
  // Lets go of a lock that lockDirectory gave; noFile does nothing.
  virtual void unlockDirectory(FileHandle lock) = 0;

 protected:
  ~DirectoryLocks() = default;
};

// The devices that device names reach: a part of the file calls that only a
// host with such devices has (DOS).
class Devices {
 public:
  // Opens the device for writing or for reading.
  virtual OpenResult openDevice(Device device, bool forWriting) = 0;

 protected:
  ~Devices() = default;
};

class FileSystem {
 public:
  // Files.  openRead opens an existing file for reading only; openReadWrite
  // opens an existing file for reading and writing.  Neither creates: a
  // missing file is Fault::notFound.  A name whose last component is a
  // directory, or that names no readable disk file or character device, is
  // refused (Fault::accessDenied).  Neither call ever blocks.
  virtual OpenResult openRead(const ResolvedName& name) = 0;
  virtual OpenResult openReadWrite(const ResolvedName& name) = 0;
  // Creates the named file empty, never truncating one that exists; a file
  // that exists by the time of the call (another run made it) is success.
  // The new directory entry is on the disk when the call returns, where the
  // system can say so (POSIX: fsync of the directory).
  virtual Fault create(const ResolvedName& name) = 0;
  // Closes the file.  The handle is gone afterwards whatever the result.
  virtual Fault close(FileHandle file) = 0;

  // Moves up to size bytes at the file position; a read of count 0 with
  // fault none is the end of the file.
  virtual TransferResult read(FileHandle file, unsigned char* data, std::size_t size) = 0;
  virtual TransferResult write(FileHandle file, const unsigned char* data, std::size_t size) = 0;

  // Moves the position to offset from the start, or to the end; both give the
  // new position (so seekEnd gives the length).
  virtual PositionResult seek(FileHandle file, std::int64_t offset) = 0;
  virtual PositionResult seekEnd(FileHandle file) = 0;
  // Sets the file's length; bytes past it are gone.  The position is not
  // moved.
  virtual Fault setLength(FileHandle file, std::int64_t length) = 0;
  // From now on every write of the file goes to the end of the file as it is
  // at that moment, found and written in one step, so that bytes another
  // process appends in the meantime are never overwritten.  Called on a disk
  // file whose position is its end.  A system without such writes leaves
  // them at the position, which is then the end.
  virtual void writeAtEnd(FileHandle file) = 0;
  // Hands the data written to the file, and its length, to the disk before
  // it returns (flushing the system's own caches, not only this process's).
  // A file system or device that has no such step gives Fault::none; any
  // other fault means the data may not be on the disk.
  virtual Fault commit(FileHandle file) = 0;

  // Locks the whole file through this open file, waiting at most `bound` for
  // other holders to let go; Fault::sharing when they do not.  Any number of
  // shared locks stand together; an exclusive lock stands alone, and it
  // excludes every other lock on the file, also one taken through another
  // open of the same file by this process.  The lock orders the runs that
  // take it; it never stops a plain read or write of the data (on Windows it
  // covers a byte past any file's end).  A file system that has no locks gives
  // Fault::none: the file is then used without one.  A file is locked at most
  // once at a time; unlock lets go, and closing lets go too.
  virtual Fault lock(FileHandle file, LockMode mode, std::chrono::milliseconds bound) = 0;
  virtual void unlock(FileHandle file) = 0;

  // Character devices.  setRawTransfer switches the device to moving bytes
  // untouched; close puts it back as it was.
  virtual bool isCharacterDevice(FileHandle file) = 0;
  virtual Fault setRawTransfer(FileHandle file) = 0;

  // Names.  The current drive is an upper-case letter.  currentDirectory
  // gives the drive's current directory written from the root with '\\'
  // before each component ("" for the root itself), or nothing when the drive
  // does not exist or its directory cannot be read.
  virtual char currentDrive() = 0;
  virtual std::optional<std::string> currentDirectory(char drive) = 0;
  // Makes `directory`, spelled as the system spells it (not resolved), the
  // current directory of the process, or says why not.
  virtual Fault changeDirectory(const std::string& directory) = 0;

  // Naming files to the user.  hostPath is the path the host reaches the
  // named file by, spelled as its own system spells it (on a host that looks
  // the resolved name up as it is, that name itself); a last component that
  // names nothing is spelled as written, or, with `creating`, as a file
  // created there would be.  A host that cannot say gives "".
  virtual std::string hostPath(const ResolvedName& name, bool creating) = 0;
  // The cause, in a few words, of the last call this host refused ("" when
  // it keeps none): what lies behind the Fault it gave.
  virtual std::string refusalCause() = 0;
  // Whether the user the process runs as may write the named file, or
  // create it in its directory when it is missing, judged without opening
  // anything for writing: the fault an open for writing or the create would
  // meet.  A host that cannot tell gives Fault::none.
  virtual Fault checkWriteAccess(const ResolvedName& name) = 0;

  // The parts a host may lack (see host.h): nullptr where it has none.
  DirectoryLocks* directoryLocks() const { return directoryLocks_; }
  Devices* devices() const { return devices_; }

 protected:
  // Each host names the parts it gives when it is made.  The parts and the
  // destructor are no virtual calls: on DOS every entry of a table of them
  // takes room in the 64 KB data segment.  A host is made and destroyed as
  // what it is (the program's, a test's), never through the seam.
  FileSystem(DirectoryLocks* locks, Devices* devices) : directoryLocks_(locks), devices_(devices) {}
  ~FileSystem() = default;

  DirectoryLocks* directoryLocks_;
  Devices* devices_;
};

}  // namespace tavik
