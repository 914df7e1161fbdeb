#include "host/posix_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tavik {

namespace {

int fdOf(FileHandle file) {
  return static_cast<int>(file);
}

// The last refusal: its errno, or a cause that no errno tells.
int refusedErrno = 0;
const char* refusalText = nullptr;
// A lock wait that ran out, with its bound in seconds.
char lockWaitText[64];

template <typename Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// On x86-64 the read system call is made here, not through the C library's
// read, so that one return, not two, follows each entry to the kernel.  The
// processor predicts returns from a small stack of the calls it has seen,
// and the kernel's own calls fill it: each return whose call came before the
// system call is mispredicted.  The log scan reads the log 512 bytes at a
// time, and the wrapper's return cost about 1.5 % of a bare read loop's time
// (bench/README.md).  Not under AddressSanitizer, whose own read checks the
// bytes that read writes.
#if defined(__x86_64__) && !defined(__ILP32__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__)
#define TAVIK_READ_CALL 1
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#undef TAVIK_READ_CALL
#endif
#endif
#endif

// read(2), as the C library's read gives it: the count, or -1 with errno set.
#ifdef TAVIK_READ_CALL
inline ssize_t readCall(int fd, unsigned char* data, std::size_t size) {
  long result = SYS_read;
  asm volatile("syscall"
               : "+a"(result)
               : "D"(static_cast<long>(fd)), "S"(data), "d"(size)
               : "rcx", "r11", "memory");
  if (result >= 0) return result;
  errno = static_cast<int>(-result);
  return -1;
}
#else
inline ssize_t readCall(int fd, unsigned char* data, std::size_t size) {
  return ::read(fd, data, size);
}
#endif

// Takes a flock (LOCK_SH or LOCK_EX) on fd, waiting at most `bound` for
// other holders.  A file system without locks is used without one.
Fault waitForLock(int fd, int operation, std::chrono::milliseconds bound) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + bound;
  auto wait = std::chrono::milliseconds(1);
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return Fault::none;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Fault::none;
    if (clock::now() >= deadline) {
      std::snprintf(lockWaitText, sizeof lockWaitText, "locked by another process for %lld s",
                    static_cast<long long>((bound.count() + 500) / 1000));
      noteRefusalCause(lockWaitText);
      return Fault::sharing;
    }
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(20));
  }
}

// A standard stream that is closed at start-up is opened on the null device,
// before anything else is opened: otherwise the first file opened would get
// its descriptor, and a report meant for standard output would go into that
// file.  One poll tells which of the three are closed; `closed` says which.
void openClosedStandardStreams(bool (&closed)[3]) {
  pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(streams, 3, 0) < 0) return;
  for (int fd = 0; fd < 3; ++fd) {
    // open gives the lowest free descriptor: this one, as those below it are
    // open by now.
    if (streams[fd].revents & POLLNVAL) {
      closed[fd] = true;
      ::open("/dev/null", O_RDWR);
    }
  }
}

// What a file that is no text file is, in words.
const char* kindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a directory, not a file";
  if (S_ISFIFO(st.st_mode)) return "a FIFO, not a file";
  if (S_ISSOCK(st.st_mode)) return "a socket, not a file";
  if (S_ISBLK(st.st_mode)) return "a block device, not a file";
  return "not a file";
}

// A terminal counts as the console unless it is a serial line: a caller on a
// modem line is not sitting at the machine.
// Telling a serial line from other terminals needs Linux's TIOCGSERIAL;
// elsewhere every terminal counts as the console.
bool isConsole(int fd) {
  if (!isatty(fd)) return false;
#ifdef TIOCGSERIAL
  serial_struct serial{};
  return ioctl(fd, TIOCGSERIAL, &serial) != 0;
#else
  return true;
#endif
}

}  // namespace

void noteRefusalCause(const char* cause) {
  refusalText = cause;
  refusedErrno = 0;
}

Fault faultFromErrno(int error, PosixCall call) {
  refusedErrno = error;
  refusalText = nullptr;
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETXTBSY:  // a running program's file: busy elsewhere, as a sharing conflict
      return Fault::sharing;
    case EROFS:
      return Fault::writeProtected;
    case EACCES:
    case EPERM:
      return Fault::accessDenied;
    case ENOTDIR:
      return Fault::pathNotFound;
    case EISDIR:
      return Fault::accessDenied;
    case ENXIO:
    case ENODEV:
      return Fault::unknownUnit;
    case EIO:
      return Fault::hardware;
    case ENOSPC:
      // Creating a file on a full file system is read as a directory with no
      // room for the entry; a write that finds no room is a disk full.
      if (call == PosixCall::create) return Fault::directoryFull;
      return call == PosixCall::write ? Fault::noSpace : Fault::other;
    case EDQUOT:
    case EFBIG:
      return call == PosixCall::write ? Fault::noSpace : Fault::other;
    case ENOENT:
      return call == PosixCall::open ? Fault::notFound : Fault::other;
    default:
      return Fault::other;
  }
}

// Host file names keep letter case, so two runs may look up and create one
// name under two spellings: a create locks the directory.  Device names
// reach no device here, and there is no version test or break setting.
PosixHost::PosixHost() : Host({nullptr, this, nullptr}) {
  openClosedStandardStreams(closedAtStart_);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

OpenResult PosixHost::open(const ResolvedName& name, int flags) {
  HostPath path = findHostFile(name);
  if (path.fault != Fault::none) return {noFile, path.fault};
  if (path.entry.empty()) {
    ::close(path.directory);
    noteRefusalCause("no such file");
    return {noFile, Fault::notFound};
  }
  // Non-blocking, so that a FIFO cannot hold the open; the flag is cleared
  // again for a file that is kept.
  const int fd = retryOnInterrupt([&] {
    return openat(path.directory, path.entry.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  const int openError = errno;
  if (fd < 0) {
    ::close(path.directory);
    // The entry exists (a dangling link, say) yet cannot be opened: for
    // reading that is a missing file, for writing a refusal, so that nothing
    // is created in its place.
    const Fault fault = faultFromErrno(openError, PosixCall::open);
    if (openError == ENOENT && (flags & O_ACCMODE) != O_RDONLY) {
      noteRefusalCause("a symbolic link to nothing");
      return {noFile, Fault::accessDenied};
    }
    return {noFile, fault};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    // A directory, a FIFO, a socket or a block device is no text file.
    noteRefusalCause(kindOf(st));
    ::close(fd);
    ::close(path.directory);
    return {noFile, Fault::accessDenied};
  }
  // O_NONBLOCK is the only status flag the open set: clearing all of them
  // clears it.
  fcntl(fd, F_SETFL, 0);
  // A disk file keeps the directory it was found in, for its lock file.
  if (S_ISREG(st.st_mode)) {
    openNames_.push_back({fd, path.directory, std::move(path.entry)});
  } else {
    ::close(path.directory);
  }
  return {fd, Fault::none};
}

OpenResult PosixHost::openRead(const ResolvedName& name) {
  return open(name, O_RDONLY);
}

OpenResult PosixHost::openReadWrite(const ResolvedName& name) {
  return open(name, O_RDWR);
}

Fault PosixHost::create(const ResolvedName& name) {
  HostPath path = findHostFile(name);
  if (path.fault != Fault::none) return path.fault;
  // Never truncates: a file another run created in the meantime is kept.
  const int fd = retryOnInterrupt([&] {
    return openat(path.directory, path.create.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  });
  const int error = errno;
  if (fd < 0) {
    ::close(path.directory);
    return error == EEXIST ? Fault::none : faultFromErrno(error, PosixCall::create);
  }
  Fault fault = close(fd);
  // The new entry reaches the disk with the directory.  A directory that
  // cannot be opened for that (no read permission) is left to the system.
  const int dir = openat(path.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(path.directory);
  if (dir >= 0) {
    if (fsync(dir) != 0 && errno != EINVAL && fault == Fault::none)
      fault = faultFromErrno(errno, PosixCall::write);
    ::close(dir);
  }
  return fault;
}

Fault PosixHost::close(FileHandle file) {
  const int fd = fdOf(file);
  unlock(file);
  std::erase_if(openNames_, [&](const OpenName& o) {
    if (o.fd == fd) ::close(o.directory);
    return o.fd == fd;
  });
  auto saved = std::find_if(savedTerminals_.begin(), savedTerminals_.end(),
                            [&](const SavedTerminal& s) { return s.fd == fd; });
  if (saved != savedTerminals_.end()) {
    tcsetattr(fd, TCSADRAIN, &saved->settings);
    savedTerminals_.erase(saved);
  }
  // The descriptor is gone after close whatever it returns, EINTR included.
  if (::close(fd) != 0 && errno != EINTR) return faultFromErrno(errno, PosixCall::close);
  return Fault::none;
}

TransferResult PosixHost::read(FileHandle file, unsigned char* data, std::size_t size) {
  const ssize_t n = retryOnInterrupt([&] { return readCall(fdOf(file), data, size); });
  if (n < 0) return {0, faultFromErrno(errno, PosixCall::read)};
  return {static_cast<std::size_t>(n), Fault::none};
}

TransferResult PosixHost::write(FileHandle file, const unsigned char* data, std::size_t size) {
  const ssize_t n = retryOnInterrupt([&] { return ::write(fdOf(file), data, size); });
  if (n < 0) return {0, faultFromErrno(errno, PosixCall::write)};
  return {static_cast<std::size_t>(n), Fault::none};
}

PositionResult PosixHost::seek(FileHandle file, std::int64_t offset) {
  const off_t at = lseek(fdOf(file), offset, SEEK_SET);
  if (at < 0) return {0, faultFromErrno(errno, PosixCall::seek)};
  return {at, Fault::none};
}

PositionResult PosixHost::seekEnd(FileHandle file) {
  const off_t at = lseek(fdOf(file), 0, SEEK_END);
  if (at < 0) return {0, faultFromErrno(errno, PosixCall::seek)};
  return {at, Fault::none};
}

Fault PosixHost::setLength(FileHandle file, std::int64_t length) {
  if (retryOnInterrupt([&] { return ftruncate(fdOf(file), length); }) != 0) {
    return faultFromErrno(errno, PosixCall::setLength);
  }
  return Fault::none;
}

void PosixHost::writeAtEnd(FileHandle file) {
  // O_APPEND: the kernel finds the end and writes there in one step.  The
  // open cleared every other status flag.
  fcntl(fdOf(file), F_SETFL, O_APPEND);
}

Fault PosixHost::commit(FileHandle file) {
  if (retryOnInterrupt([&] { return fdatasync(fdOf(file)); }) == 0) return Fault::none;
  // A file that cannot be synchronised (EINVAL) has nothing to hand over.
  if (errno == EINVAL) return Fault::none;
  return faultFromErrno(errno, PosixCall::write);
}

namespace {

// How long a run waits for a file's own lock where a lock file would be
// expected: the run that makes a lock file, for the runs that locked the file
// before it was there; and a shared lock where there is no lock file yet.
constexpr std::chrono::milliseconds shortLockWait{1000};

// The lock file of a file: beside it, hidden, named after it.
std::string lockFileName(const std::string& entry) {
  return "." + entry + ".lock";
}

// Opens an existing lock file, for writing when it is to be made too, never
// through a symbolic link, and keeps it only when it is a plain file.  -1
// with errno set otherwise (ELOOP for a link or anything but a plain file).
int openLockFile(int directory, const std::string& name, bool forWriting) {
  const int fd = retryOnInterrupt([&] {
    return openat(
        directory, name.c_str(),
        (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = ELOOP;
    return -1;
  }
  return fd;
}

// Makes the lock file of the file `of`: new (O_EXCL, never through a link),
// with the file's owner and group where the system lets this run give them,
// and open to read and write for the classes that may write the file and to
// no one else.  -1 with errno set when it cannot be made; EEXIST when another
// run made it first.
int makeLockFile(int directory, const std::string& name, int of) {
  const int fd = retryOnInterrupt([&] {
    return openat(directory, name.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  });
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(of, &st) == 0) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    const mode_t writers = st.st_mode & 0222;
    fchmod(fd, writers | (writers << 1));
  }
  return fd;
}

}  // namespace

// A lock that only those who may write a file can hold: flock needs no more
// than an open for reading, so a lock on the file itself could be held by
// anyone who may read it.  The lock is taken on a lock file beside the file
// instead, which only the classes that may write the file can open at all.
//
// An exclusive lock makes the lock file when there is none, under the
// directory's lock; where none can be made (a directory this run may not
// write, no descriptor left, a link in its place), the file itself is
// locked.  A run that finds a lock file once it holds the file's own lock
// takes the lock file instead, and the run that makes a lock file waits, a
// little, for the file's own lock: the runs that locked the file before the
// lock file was there are done before it goes on.
//
// A shared lock never makes a lock file.  Without one, it waits only a
// little for the file's own lock and then reads without it; a run that may
// not open the lock file (it may only read the file) reads without the lock.
PosixHost::LockFileResult PosixHost::lockBeside(int fd, LockMode mode,
                                                std::chrono::milliseconds bound) {
  const auto named = std::find_if(openNames_.begin(), openNames_.end(),
                                  [&](const OpenName& o) { return o.fd == fd; });
  if (named == openNames_.end()) return {};
  const int directory = named->directory;
  const bool exclusive = mode == LockMode::exclusive;
  const std::string name = lockFileName(named->entry);
  LockFileResult result;
  result.fd = openLockFile(directory, name, exclusive);
  if (result.fd < 0 && errno == ENOENT && exclusive) {
    const int dir = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool dirLocked = dir >= 0 && waitForLock(dir, LOCK_EX, bound) == Fault::none;
    result.fd = makeLockFile(directory, name, fd);
    result.made = result.fd >= 0;
    // One that cannot be made here: the file itself is locked.
    const bool makeFailed = result.fd < 0 && errno != EEXIST;
    if (result.fd < 0 && !makeFailed) result.fd = openLockFile(directory, name, true);
    if (dirLocked) flock(dir, LOCK_UN);
    if (dir >= 0) ::close(dir);
    if (makeFailed) return result;
  }
  const int openError = errno;
  if (result.fd < 0) {
    if (openError == EACCES || openError == EPERM) {
      // A lock file this run may not open: one that only reads goes
      // without the lock, one that writes cannot have it.
      result.fault = exclusive ? Fault::sharing : Fault::none;
      result.without = !exclusive;
    }
    return result;
  }
  const int operation = exclusive ? LOCK_EX : LOCK_SH;
  result.fault = waitForLock(result.fd, operation, bound);
  if (result.fault == Fault::none && result.made) {
    waitForLock(fd, operation, std::min(bound, shortLockWait));
    flock(fd, LOCK_UN);
  }
  if (result.fault != Fault::none) {
    ::close(result.fd);
    result.fd = -1;
  }
  return result;
}

Fault PosixHost::lock(FileHandle file, LockMode mode, std::chrono::milliseconds bound) {
  const int fd = fdOf(file);
  unlock(file);
  const int operation = mode == LockMode::shared ? LOCK_SH : LOCK_EX;
  // The file's own lock, where there is no lock file to take: a shared lock
  // gives up waiting for it early and reads without it.
  const auto lockFileItself = [&]() -> Fault {
    if (mode == LockMode::exclusive) return waitForLock(fd, operation, bound);
    if (waitForLock(fd, operation, std::min(bound, shortLockWait)) != Fault::none) return {};
    heldLocks_.push_back({fd, -1});
    return Fault::none;
  };
  LockFileResult beside = lockBeside(fd, mode, bound);
  if (beside.fd >= 0) {
    heldLocks_.push_back({fd, beside.fd});
    return Fault::none;
  }
  if (beside.fault != Fault::none || beside.without) return beside.fault;
  if (mode == LockMode::shared) return lockFileItself();
  const Fault f = lockFileItself();
  if (f != Fault::none) return f;
  // A lock file that another run made while this one waited orders the runs
  // from now on.
  const auto named = std::find_if(openNames_.begin(), openNames_.end(),
                                  [&](const OpenName& o) { return o.fd == fd; });
  struct stat st {};
  const bool madeMeanwhile =
      named != openNames_.end() &&
      fstatat(named->directory, lockFileName(named->entry).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (madeMeanwhile) {
    flock(fd, LOCK_UN);
    beside = lockBeside(fd, mode, bound);
    if (beside.fd >= 0) {
      heldLocks_.push_back({fd, beside.fd});
      return Fault::none;
    }
    if (beside.fault != Fault::none) return beside.fault;
    const Fault again = waitForLock(fd, operation, bound);
    if (again != Fault::none) return again;
  }
  heldLocks_.push_back({fd, -1});
  return Fault::none;
}

void PosixHost::unlock(FileHandle file) {
  const int fd = fdOf(file);
  const auto held = std::find_if(heldLocks_.begin(), heldLocks_.end(),
                                 [&](const HeldLock& h) { return h.fd == fd; });
  if (held == heldLocks_.end()) return;
  if (held->lockFd >= 0) {
    ::close(held->lockFd);
  } else {
    flock(fd, LOCK_UN);
  }
  heldLocks_.erase(held);
}

OpenResult PosixHost::lockDirectory(const ResolvedName& name, std::chrono::milliseconds bound) {
  HostPath path = findHostFile(name);
  if (path.fault != Fault::none) return {noFile, path.fault};
  // flock needs a descriptor opened for reading; a directory that may not be
  // read cannot be listed either, so only the spelling as written is looked
  // up there, and O_EXCL keeps that to one file without the lock.
  const int dir = openat(path.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(path.directory);
  if (dir < 0) return {noFile, Fault::none};
  const Fault locked = waitForLock(dir, LOCK_EX, bound);
  if (locked != Fault::none) {
    ::close(dir);
    return {noFile, locked};
  }
  return {dir, Fault::none};
}

void PosixHost::unlockDirectory(FileHandle lock) {
  if (lock != noFile) ::close(fdOf(lock));
}

bool PosixHost::isCharacterDevice(FileHandle file) {
  struct stat st {};
  return fstat(fdOf(file), &st) == 0 && S_ISCHR(st.st_mode);
}

Fault PosixHost::setRawTransfer(FileHandle file) {
  const int fd = fdOf(file);
  // Only a terminal handles characters on the way; any other device already
  // moves bytes as they are.
  termios settings{};
  if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return Fault::none;
  termios raw = settings;
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(fd, TCSADRAIN, &raw) != 0) return Fault::hardware;
  savedTerminals_.push_back({fd, settings});
  return Fault::none;
}

std::optional<std::string> PosixHost::currentDirectory(char drive) {
  if (drive != 'C') return std::nullopt;
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return std::nullopt;
  std::string dir = cwd;
  std::free(cwd);
  if (dir.empty() || dir[0] != '/') return std::nullopt;
  // A backslash inside a directory's name would split it in two in the
  // resolved name, which would then lead to another directory.  '/' and NUL
  // cannot stand in a name, and every other byte is carried through as it is.
  if (dir.find('\\') != std::string::npos) return std::nullopt;
  if (dir == "/") return std::string();
  std::replace(dir.begin(), dir.end(), '/', '\\');
  return dir;
}

bool PosixHost::inputIsConsole() {
  return isConsole(STDIN_FILENO);
}

bool PosixHost::outputIsConsole() {
  return isConsole(STDOUT_FILENO);
}

void PosixHost::writeOutput(char c) {
  retryOnInterrupt([&] { return ::write(STDOUT_FILENO, &c, 1); });
}

void PosixHost::pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void PosixHost::discardKeysAndWaitForKey() {
  termios settings{};
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
  termios keys = settings;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  // TCSAFLUSH throws away what was typed before the prompt.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &keys);
  tcflush(STDIN_FILENO, TCIFLUSH);
  unsigned char key;
  retryOnInterrupt([&] { return ::read(STDIN_FILENO, &key, 1); });
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

bool PosixHost::writeText(Stream stream, std::string_view text) {
  const int fd = stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  if (closedAtStart_[fd]) return false;
  while (!text.empty()) {
    const ssize_t n = retryOnInterrupt([&] { return ::write(fd, text.data(), text.size()); });
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Fault PosixHost::changeDirectory(const std::string& directory) {
  if (::chdir(directory.c_str()) == 0) return Fault::none;
  const Fault fault = faultFromErrno(errno, PosixCall::open);
  return refusedErrno == ENOENT ? Fault::notFound : fault;
}

std::string PosixHost::hostPath(const ResolvedName& name, bool creating) {
  HostPath path = findHostFile(name);
  if (path.directory >= 0) ::close(path.directory);
  if (path.fault != Fault::none) return path.directoryPath;
  if (!path.entry.empty()) return path.directoryPath + path.entry;
  if (creating) return path.directoryPath + path.create;
  // The last component as written: what was looked for.
  const std::size_t cut = name.written.find_last_of("\\/");
  return path.directoryPath + name.written.substr(cut + 1);
}

std::string PosixHost::refusalCause() {
  if (refusalText) return refusalText;
  switch (refusedErrno) {
    case 0:
      return {};
    case EACCES:
      return "permission denied";
    case EPERM:
      return "not permitted (an immutable or append-only file?)";
    case EROFS:
      return "a read-only file system";
    case ENOENT:
      return "no such file or directory";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "a directory, not a file";
    case ENOSPC:
      return "no space left on the device";
    case EDQUOT:
      return "the disk quota is used up";
    case EFBIG:
      return "past the file-size limit";
    case EMFILE:
      return "no file descriptor left for this process";
    case ENFILE:
      return "no file descriptor left in the system";
    case ELOOP:
      return "too many symbolic links";
    case ENAMETOOLONG:
      return "a name too long for this system";
    case ETXTBSY:
      return "a program that is running";
    case EIO:
      return "an input/output error";
    default:
      return std::strerror(refusedErrno);
  }
}

Fault PosixHost::checkWriteAccess(const ResolvedName& name) {
  HostPath path = findHostFile(name);
  if (path.fault != Fault::none) return path.fault;
  // As the process's effective user, as an open would judge it: mode bits,
  // an immutable file, a read-only mount.  A missing file is created in its
  // directory, which must then be written and searched.
  const bool exists = !path.entry.empty();
  const int r = exists ? faccessat(path.directory, path.entry.c_str(), W_OK, AT_EACCESS)
                       : faccessat(path.directory, ".", W_OK | X_OK, AT_EACCESS);
  const int error = errno;
  ::close(path.directory);
  if (r == 0) return Fault::none;
  const Fault fault = faultFromErrno(error, exists ? PosixCall::open : PosixCall::create);
  if (exists && error == ENOENT) {
    // As the open for writing: a link to nothing is refused, not created.
    noteRefusalCause("a symbolic link to nothing");
    return Fault::accessDenied;
  }
  return fault;
}

void PosixHost::exit(int status) {
  ::_exit(status);
}

}  // namespace tavik
