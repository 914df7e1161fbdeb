/*
 * Gives tests a host whose files are strings in a map keyed by resolved name. An open appends an
 * entry to a table of handles, and the index of that entry is the file handle that later calls use
 * to find the name, and through it the file's bytes. Calls that can be made to fail ask for an
 * injected fault before they touch any state, then log their outcome, which also runs the test's
 * hook before the caller sees the result. Device names share the same map and handle table.
 */
#include "host/memory_host.h"

#include <algorithm>
#include <cstring>

namespace tavik {

namespace {

// Gives the directory without its trailing separator, the form directories_ holds:
// "C:\BBS\ACK.TXT" gives "C:\BBS", and "C:\ACK.TXT" gives "C:", the root.
std::string parentOf(const std::string& name) {
  const std::size_t sep = name.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : name.substr(0, sep);
}

}  // namespace

MemoryHost::MemoryHost() : Host({this, this, this}) {
  directories_.insert("C:");
  directories_.insert("C:\\BBS");
}

// An existing file gets new data but keeps its device flag. The directory is not added, so a file
// outside the known directories is stored, yet opening it gives pathNotFound. The reference stays
// valid until the file is removed, since map entries do not move.
MemoryHost::File& MemoryHost::addFile(const std::string& resolvedName, std::string data) {
  File& f = files_[resolvedName];
  f.data = std::move(data);
  return f;
}

void MemoryHost::setCurrentDirectory(std::string dir) {
  currentDirectory_ = std::move(dir);
  // Registered as well, so that files in the new current directory can be opened and created; ""
  // registers "C:", the root.
  directories_.insert("C:" + currentDirectory_);
}

const MemoryHost::File* MemoryHost::file(const std::string& resolvedName) const {
  auto it = files_.find(resolvedName);
  return it == files_.end() ? nullptr : &it->second;
}

std::vector<std::size_t> MemoryHost::writeSizes(const std::string& resolvedName) const {
  std::vector<std::size_t> sizes;
  for (const LoggedCall& c : log_) {
    // Takes the size asked for, not the bytes moved, so refused and shortened writes count too: a
    // write of 512 cut to 100 is listed as 512.
    if (c.call == Call::write && c.name == resolvedName) sizes.push_back(c.size);
  }
  return sizes;
}

std::size_t MemoryHost::openHandles() const {
  return static_cast<std::size_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.open; }));
}

// Finds the injection that applies to this call, or nullptr. Asking has a side effect, as it
// advances the hit counters, so each host call must ask exactly once. With nth 2, the first
// matching call raises the counter to 1 and passes, the second fires, and the third passes again.
const MemoryHost::Injection* MemoryHost::injected(Call call, const std::string& name) {
  for (std::size_t i = 0; i < injections_.size(); ++i) {
    const Injection& inj = injections_[i];
    if (inj.call != call || (!inj.name.empty() && inj.name != name)) continue;
    const int hit = ++injectionHits_[i];
    if (inj.nth == 0 || inj.nth == hit) return &inj;
  }
  return nullptr;
}

// The order of the tests decides the fault: an injection outranks the real state, and a missing
// directory is reported before a missing file.
OpenResult MemoryHost::open(const ResolvedName& name, Call call, bool writable) {
  Fault f = Fault::none;
  if (const Injection* inj = injected(call, name.text)) {
    f = inj->fault;
  } else if (!directories_.count(parentOf(name.text))) {
    f = Fault::pathNotFound;
  } else if (!files_.count(name.text)) {
    f = Fault::notFound;
  }
  record(call, name.text, 0, 0, f);
  if (f != Fault::none) return {noFile, f};
  // Entries are never removed, so closing one file leaves the numbers of the others unchanged.
  handles_.push_back({name.text, 0, writable, true});
  return {static_cast<FileHandle>(handles_.size() - 1), Fault::none};
}

OpenResult MemoryHost::openRead(const ResolvedName& name) {
  return open(name, Call::openRead, false);
}

OpenResult MemoryHost::openReadWrite(const ResolvedName& name) {
  return open(name, Call::openReadWrite, true);
}

Fault MemoryHost::create(const ResolvedName& name) {
  Fault f = Fault::none;
  if (const Injection* inj = injected(Call::create, name.text)) {
    f = inj->fault;
  } else if (!directories_.count(parentOf(name.text))) {
    f = Fault::pathNotFound;
  } else {
    // Leaves an existing file and its data alone, which makes creating it again a success.
    files_.try_emplace(name.text);
  }
  record(Call::create, name.text, 0, 0, f);
  return f;
}

Fault MemoryHost::close(FileHandle file) {
  Handle& h = handle(file);
  // Marked closed before the injection is asked, so the handle is gone even when the close reports
  // a fault.
  h.open = false;
  const Injection* inj = injected(Call::close, h.name);
  const Fault f = inj ? inj->fault : Fault::none;
  record(Call::close, h.name, 0, 0, f);
  return f;
}

TransferResult MemoryHost::read(FileHandle file, unsigned char* data, std::size_t size) {
  Handle& h = handle(file);
  const Injection* inj = injected(Call::read, h.name);
  if (inj && !inj->count) {
    record(Call::read, h.name, size, 0, inj->fault);
    return {0, inj->fault};
  }
  const File& f = files_.at(h.name);
  // The comparison keeps the unsigned subtraction from wrapping when the position lies past the
  // end. With 10 bytes and a size of 4, position 8 gives 2 and position 12 gives 0.
  std::size_t n = h.position < f.data.size() ? std::min(size, f.data.size() - h.position) : 0;
  // An injected count of 0 looks to the caller like the end of the file.
  if (inj) n = std::min(n, *inj->count);
  std::memcpy(data, f.data.data() + h.position, n);
  // A device hands out its bytes once; a disk file keeps them.
  h.position += n;
  record(Call::read, h.name, size, n, Fault::none);
  return {n, Fault::none};
}

TransferResult MemoryHost::write(FileHandle file, const unsigned char* data, std::size_t size) {
  Handle& h = handle(file);
  const Injection* inj = injected(Call::write, h.name);
  if (inj && !inj->count) {
    record(Call::write, h.name, size, 0, inj->fault);
    return {0, inj->fault};
  }
  const std::size_t n = inj ? std::min(size, *inj->count) : size;
  File& f = files_.at(h.name);
  if (!f.device) {
    // Looked up at every write, so bytes that a hook appended since the last one are kept.
    if (h.atEnd) h.position = f.data.size();
    // A position past the end leaves a gap of zero bytes: with 10 bytes, writing 4 at position 12
    // makes the length 16.
    if (f.data.size() < h.position + n) f.data.resize(h.position + n);
    std::memcpy(f.data.data() + h.position, data, n);
    h.position += n;
  } else {
    f.data.append(reinterpret_cast<const char*>(data), n);
  }
  record(Call::write, h.name, size, n, Fault::none);
  return {n, Fault::none};
}

PositionResult MemoryHost::seek(FileHandle file, std::int64_t offset) {
  Handle& h = handle(file);
  if (const Injection* inj = injected(Call::seek, h.name)) {
    record(Call::seek, h.name, 0, 0, inj->fault);
    return {0, inj->fault};
  }
  h.position = static_cast<std::size_t>(offset);
  record(Call::seek, h.name, 0, 0, Fault::none);
  return {offset, Fault::none};
}

PositionResult MemoryHost::seekEnd(FileHandle file) {
  Handle& h = handle(file);
  if (const Injection* inj = injected(Call::seekEnd, h.name)) {
    record(Call::seekEnd, h.name, 0, 0, inj->fault);
    return {0, inj->fault};
  }
  h.position = files_.at(h.name).data.size();
  record(Call::seekEnd, h.name, 0, 0, Fault::none);
  return {static_cast<std::int64_t>(h.position), Fault::none};
}

Fault MemoryHost::setLength(FileHandle file, std::int64_t length) {
  Handle& h = handle(file);
  const Injection* inj = injected(Call::setLength, h.name);
  const Fault f = inj ? inj->fault : Fault::none;
  // The position stays put, so after a shrink it may lie past the end. The log entry carries the
  // new length as its size.
  if (f == Fault::none) files_.at(h.name).data.resize(static_cast<std::size_t>(length));
  record(Call::setLength, h.name, static_cast<std::size_t>(length), 0, f);
  return f;
}

void MemoryHost::writeAtEnd(FileHandle file) {
  Handle& h = handle(file);
  h.atEnd = true;
  record(Call::writeAtEnd, h.name, 0, 0, Fault::none);
}

Fault MemoryHost::commit(FileHandle file) {
  Handle& h = handle(file);
  const Injection* inj = injected(Call::commit, h.name);
  const Fault f = inj ? inj->fault : Fault::none;
  record(Call::commit, h.name, 0, 0, f);
  return f;
}

// Does not model contention: a second lock is granted while the first is held, and only an
// injection refuses one.
OpenResult MemoryHost::lockDirectory(const ResolvedName& name, std::chrono::milliseconds) {
  const Injection* inj = injected(Call::lockDirectory, name.text);
  const Fault f = inj ? inj->fault : Fault::none;
  record(Call::lockDirectory, name.text, 0, 0, f);
  if (f != Fault::none) return {noFile, f};
  ++heldDirectoryLocks_;
  // Any value but noFile: the lock is counted, not kept as a handle.
  return {0, Fault::none};
}

void MemoryHost::unlockDirectory(FileHandle lock) {
  if (lock != noFile) --heldDirectoryLocks_;
}

Fault MemoryHost::lock(FileHandle file, LockMode mode, std::chrono::milliseconds) {
  Handle& h = handle(file);
  const Injection* inj = injected(Call::lock, h.name);
  const Fault f = inj ? inj->fault : Fault::none;
  // Logged directly because record takes no lock mode; the hook must therefore be called here too.
  log_.push_back({Call::lock, h.name, 0, 0, f, mode});
  if (afterEachCall_) afterEachCall_(log_.back());
  return f;
}

void MemoryHost::unlock(FileHandle) {}

bool MemoryHost::isCharacterDevice(FileHandle file) {
  return files_.at(handle(file).name).device;
}

Fault MemoryHost::setRawTransfer(FileHandle file) {
  Handle& h = handle(file);
  const Injection* inj = injected(Call::setRawTransfer, h.name);
  const Fault f = inj ? inj->fault : Fault::none;
  record(Call::setRawTransfer, h.name, 0, 0, f);
  return f;
}

std::optional<std::string> MemoryHost::currentDirectory(char drive) {
  if (drive != 'C' || !driveExists_) return std::nullopt;
  return currentDirectory_;
}

void MemoryHost::runBeforeNextOutput() {
  if (!beforeNextOutput_) return;
  // Taken out and cleared before it runs, so a hook that itself causes output does not start
  // again, and one that installs a successor keeps it.
  const std::function<void()> hook = std::move(beforeNextOutput_);
  beforeNextOutput_ = nullptr;
  hook();
}

void MemoryHost::writeOutput(char c) {
  runBeforeNextOutput();
  output_.push_back(c);
  ++outputWrites_;
}

bool MemoryHost::writeText(Stream stream, std::string_view text) {
  // Comes before the hook, so a refused text leaves the hook waiting for the next output.
  if (refuseTextWrites_) return false;
  if (stream == Stream::error) {
    errorOutput_.append(text);
    return true;
  }
  runBeforeNextOutput();
  output_.append(text);
  ++outputWrites_;
  return true;
}

Fault MemoryHost::changeDirectory(const std::string& directory) {
  if (!hostDirectories_.count(directory)) return Fault::notFound;
  // Only noted for the test; currentDirectory still answers with what setCurrentDirectory gave.
  changedTo_ = directory;
  return Fault::none;
}

void MemoryHost::exit(int status) {
  throw Exited{status};
}

// These names have no drive letter, so they cannot meet a resolved file name in the shared map.
std::string MemoryHost::deviceFileName(Device device) {
  switch (device) {
    case Device::keyboard:
      return "<KYBD>";
    case Device::serial1:
      return "<COM1>";
    case Device::serial2:
      return "<COM2>";
  }
  return {};
}

MemoryHost::File& MemoryHost::addDevice(Device device, std::string data) {
  File& f = addFile(deviceFileName(device), std::move(data));
  f.device = true;
  return f;
}

OpenResult MemoryHost::openDevice(Device device, bool forWriting) {
  const std::string name = deviceFileName(device);
  Fault f = Fault::none;
  if (const Injection* inj = injected(Call::openDevice, name)) {
    f = inj->fault;
  } else if (!files_.count(name)) {
    f = Fault::unknownUnit;
  }
  record(Call::openDevice, name, 0, 0, f);
  if (f != Fault::none) return {noFile, f};
  handles_.push_back({name, 0, forWriting, true});
  return {static_cast<FileHandle>(handles_.size() - 1), Fault::none};
}

void MemoryHost::switchOffBreakChecking() {
  savedBreak_ = breakChecking_;
  // Counts real changes only: a run that finds checking on ends with 2 switches after the restore,
  // one that finds it off with 0.
  if (breakChecking_) ++breakSwitches_;
  breakChecking_ = false;
}

void MemoryHost::restoreBreakChecking() {
  if (!savedBreak_) return;
  if (breakChecking_ != *savedBreak_) ++breakSwitches_;
  breakChecking_ = *savedBreak_;
}

}  // namespace tavik
