// The DOS host.  See dos_host.h.
#include "host/dos_host.h"

#include "host/dos/runtime.h"

extern "C" {
// Kept by the critical-error handler below.  Only dosCall (below) clears the
// flag and reads the note, around each call.
volatile std::uint8_t dosCriticalPending;
std::uint8_t dosCriticalCode;
std::uint8_t dosCriticalFlags;
std::uint16_t dosCriticalDeviceAttributes;
// Set on DOS 2, which knows no "fail" answer (below).
std::uint8_t dosCriticalUnwind;
// The vector found at start-up, put back before the process ends.
std::uint16_t dosOldCriticalOffset;
std::uint16_t dosOldCriticalSegment;
void dosCriticalErrorHandler();
}

// The critical-error handler (INT 24h).  DOS calls it with AH holding the
// failure's flags, DI's low byte the error code and BP:SI the device header.
// It notes them and abandons the call: on DOS 3 and later by answering
// "fail" (AL = 3), after which the call returns with carry set.  DOS 2 knows
// only ignore, retry and abort (which would end the program), so there the
// handler returns to the program itself, as a failed call would: it drops
// its own return frame, takes back the registers DOS saved on the program's
// stack, and returns from the program's INT 21h with carry set and AX 83
// ("fail on INT 24h").  DOS is then left half inside the call until the
// next call above 0Ch, which the program's next file call is.
asm(R"(
    .pushsection .text
    .code16
    .globl dosCriticalErrorHandler
dosCriticalErrorHandler:
    pushw %ds
    pushw %bx
    movw %cs:dosDataSegmentInCode, %bx
    movw %bx, %ds
    movb %ah, dosCriticalFlags
    movw %di, %bx
    movb %bl, dosCriticalCode
    pushw %es
    movw %bp, %es
    movw %es:4(%si), %bx
    movw %bx, dosCriticalDeviceAttributes
    popw %es
    movb $1, dosCriticalPending
    cmpb $0, dosCriticalUnwind
    jne 1f
    popw %bx
    popw %ds
    movb $3, %al
    iret
1:  popw %bx
    popw %ds
    addw $6, %sp
    popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    pushw %bp
    movw %sp, %bp
    orw $1, 6(%bp)
    popw %bp
    movw $0x53, %ax
    iret
    .code16gcc
    .popsection
)");

namespace tavik {

// What one INT 21h call gave: its registers and, when DOS called the
// critical-error handler during it, what the handler noted.
struct DosAnswer : dos::Registers {
  bool critical = false;
  std::uint8_t criticalCode = 0;
  std::uint8_t criticalFlags = 0;
  std::uint16_t criticalDeviceAttributes = 0;
};

namespace {

using dos::offsetOf;
using dos::Registers;

// Every INT 21h call of the host goes through here, which alone owns the
// critical-error flag: it clears the flag before the call and takes what
// the handler noted into the answer after it, so a note never outlives its
// call and a call never sees another's.  Three calls take or give segment
// registers and are made in assembly of their own (reading and setting the
// INT 24h vector, the extended error); none of them reaches a disk or a
// device, so none can meet a hardware failure.
DosAnswer dosCall(const Registers& in) {
  dosCriticalPending = 0;
  DosAnswer a;
  static_cast<Registers&>(a) = dos::int21(in);
  if (dosCriticalPending) {
    dosCriticalPending = 0;
    a.critical = true;
    a.criticalCode = dosCriticalCode;
    a.criticalFlags = dosCriticalFlags;
    a.criticalDeviceAttributes = dosCriticalDeviceAttributes;
  }
  return a;
}

// Locks are regions of bytes near the top of the offset range, which no file
// reaches, so that they order the runs without holding up a plain read or
// write of the data.  DOS locks are exclusive only: a shared lock is one byte
// of a range of lockSlots, an exclusive lock the whole range, so shared
// locks stand together (each on a byte of its own) and an exclusive one
// stands alone.
constexpr std::uint16_t lockOffsetHigh = 0xFFFF;
constexpr std::uint16_t lockBase = 0xFF00;
constexpr std::uint16_t lockSlots = 64;

// Device information bits (4400h).
constexpr std::uint16_t isDevice = 0x0080;
constexpr std::uint16_t consoleInput = 0x0001;
constexpr std::uint16_t consoleOutput = 0x0002;
constexpr std::uint16_t rawTransfer = 0x0020;

// The BIOS timer count at 0040:006C, about 18.2 a second.
std::uint32_t biosTicks() {
  std::uint32_t ticks;
  asm volatile(
      "pushw %%fs\n\t"
      "movw $0x40, %%ax\n\t"
      "movw %%ax, %%fs\n\t"
      "movl %%fs:0x6C, %0\n\t"
      "popw %%fs"
      : "=r"(ticks)
      :
      : "ax");
  return ticks;
}

// Waits until the timer count has moved on `ticks` times.
void waitTicks(std::uint32_t ticks) {
  std::uint32_t last = biosTicks();
  while (ticks > 0) {
    const std::uint32_t now = biosTicks();
    if (now != last) {
      last = now;
      --ticks;
    }
  }
}

// The extended error of the last failed call (59h, DOS 3 and later).  The
// call changes DS, ES and BP, so they are kept around it.
std::uint16_t extendedError() {
  std::uint16_t ax = 0x5900, bx = 0;
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "pushl %%ebp\n\t"
      "int $0x21\n\t"
      "popl %%ebp\n\t"
      "popw %%es\n\t"
      "popw %%ds"
      : "+a"(ax), "+b"(bx)
      :
      : "cx", "dx", "si", "di", "memory", "cc");
  return ax;
}

void setCriticalVector(std::uint16_t segment, std::uint16_t offset) {
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w0, %%ds\n\t"
      "movw $0x2524, %%ax\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "r"(segment), "d"(offset)
      : "ax", "memory", "cc");
}

void installCriticalErrorHandler() {
  std::uint16_t segment, offset;
  asm volatile(
      "movw $0x3524, %%ax\n\t"
      "int $0x21\n\t"
      "movw %%es, %w0\n\t"
      "pushw %%ds\n\t"
      "popw %%es"
      : "=r"(segment), "=b"(offset)
      :
      : "ax", "memory", "cc");
  dosOldCriticalSegment = segment;
  dosOldCriticalOffset = offset;
  std::uint16_t code;
  asm("movw %%cs, %0" : "=r"(code));
  setCriticalVector(code, offsetOf(reinterpret_cast<const void*>(&dosCriticalErrorHandler)));
}

FileHandle toFile(std::uint16_t handle) {
  return static_cast<FileHandle>(handle);
}
std::uint16_t toHandle(FileHandle file) {
  return static_cast<std::uint16_t>(file);
}

// Device names as DOS knows them.
constexpr char consoleName[] = "CON";
constexpr char serial1Name[] = "COM1";
constexpr char serial2Name[] = "COM2";

}  // namespace

Fault faultFromDosError(std::uint16_t code, bool device) {
  switch (code) {
    case 2:  // file not found
      return Fault::notFound;
    case 3:  // path not found
      return Fault::pathNotFound;
    case 5:  // access denied
      return Fault::accessDenied;
    case 15:  // invalid drive
      return Fault::unknownUnit;
    case 32:  // sharing violation
    case 33:  // lock violation
      return Fault::sharing;
    case 34:  // invalid disk change: another medium than the one DOS expects
      return Fault::badMedia;
    case 82:  // cannot make the directory entry
      return Fault::directoryFull;
    default:
      break;
  }
  // 19 to 31 are the critical errors 0 to 12, as a call that the handler
  // failed reports them.
  if (code >= 19 && code <= 31)
    return faultFromCriticalError(static_cast<std::uint8_t>(code - 19), device);
  return Fault::other;
}

Fault faultFromCriticalError(std::uint8_t code, bool device) {
  switch (code) {
    case 0x00:  // write-protected medium
      return Fault::writeProtected;
    case 0x01:  // unknown unit
      return Fault::unknownUnit;
    case 0x02:  // not ready
      return device ? Fault::deviceNotReady : Fault::driveNotReady;
    case 0x07:  // unknown medium type
    case 0x0F:  // invalid disk change
      return Fault::badMedia;
    case 0x09:  // printer out of paper
      return Fault::outOfPaper;
    case 0x0A:  // write fault
      return Fault::writeFault;
    default:  // unknown command, bad data, bad request, seek, sector not
              // found, read fault, general failure
      return Fault::hardware;
  }
}

// The start-up part and the devices.  DOS has one spelling for every name
// (upper case, 8.3): a create needs no lock on its directory.
DosHost::DosHost() : Host({this, nullptr, this}) {
  Registers r;
  r.ax = 0x3000;
  const DosAnswer a = dosCall(r);
  const unsigned major = a.ax & 0xFF;
  const unsigned minor = a.ax >> 8;
  version_ = major * 100 + minor;
  dos::setVersionHasExitStatus(major >= 2);
  if (major >= 2) {
    dosCriticalUnwind = major < 3 ? 1 : 0;
    installCriticalErrorHandler();
  }
}

// The Fault of a failed call: a hardware failure the handler noted during
// it comes first, unless DOS names a sharing or lock conflict as its cause;
// then the extended error where DOS has one, else AX itself.
Fault DosHost::faultOf(const DosAnswer& a, bool device) {
  const std::uint16_t cause = atLeast(300) ? extendedError() : a.ax;
  if (a.critical) {
    if (cause == 32 || cause == 33) return Fault::sharing;
    // Bit 7 of the flags: not a disk block; bit 15 of the device's
    // attributes tells a character device from a damaged allocation table,
    // which counts as a disk.
    const bool character =
        (a.criticalFlags & 0x80) != 0 && (a.criticalDeviceAttributes & 0x8000) != 0;
    return faultFromCriticalError(a.criticalCode, character);
  }
  return faultFromDosError(cause, device);
}

OpenResult DosHost::open(const char* name, std::uint16_t function) {
  Registers r;
  r.ax = function;
  r.dx = offsetOf(name);
  const DosAnswer a = dosCall(r);
  if (a.carry) return {noFile, faultOf(a, false)};
  return {toFile(a.ax), Fault::none};
}

// The name DOS is handed: the resolved name with a backslash between each
// two parts.  The resolved name keeps each separator as written, '/' as well
// as '\\', but not every DOS takes '/' for one: DOSBox reads it as a byte of
// the part, so that a missing directory would be a missing file and a
// present one found only through the host's own file system.  Every DOS
// takes '\\'.  A resolved name is at most 129 bytes; a longer one is not
// handed to DOS at all.
class DosHost::Name {
 public:
  explicit Name(const std::string& resolved) {
    fits_ = resolved.size() < sizeof text_;
    if (!fits_) return;
    for (const char c : resolved) text_[length_++] = c == '/' ? '\\' : c;
    text_[length_] = '\0';
  }
  bool fits() const { return fits_; }
  const char* c_str() const { return text_; }
  // Two separators in a row after the drive: a part that is empty.
  bool hasEmptyPart() const {
    for (std::size_t i = 2; i + 1 < length_; ++i) {
      if (text_[i] == '\\' && text_[i + 1] == '\\') return true;
    }
    return false;
  }
  bool endsInSeparator() const { return length_ > 2 && text_[length_ - 1] == '\\'; }
  // "X:\\" alone.
  bool isRoot() const { return length_ == 3 && endsInSeparator(); }
  // The name of the directory a name that ends in a separator gives.
  void dropLastSeparator() { text_[--length_] = '\0'; }

 private:
  char text_[130];
  std::size_t length_ = 0;
  bool fits_;
};

// DOSBox reads two kinds of names more kindly than the other hosts do, and
// than a DOS that takes the name as it is written: it drops an empty part,
// and the separator a name ends in, and opens what is left.  Both are answered here
// as everywhere else: an empty part names no directory, "path not found";
// a name that ends in a separator names a directory, which is refused as a
// file, "access denied" when the directory is there and "path not found"
// when it is not (or is a file).
Fault DosHost::directoryNameFault(Name& name) {
  if (name.hasEmptyPart()) return Fault::pathNotFound;
  if (!name.endsInSeparator()) return Fault::none;
  if (name.isRoot()) {
    return currentDirectory(name.c_str()[0]) ? Fault::accessDenied : Fault::unknownUnit;
  }
  name.dropLastSeparator();
  Registers r;
  r.ax = 0x4300;
  r.dx = offsetOf(name.c_str());
  const DosAnswer a = dosCall(r);
  if (a.carry) {
    const Fault f = faultOf(a, false);
    return f == Fault::notFound ? Fault::pathNotFound : f;
  }
  return (a.cx & 0x10) != 0 ? Fault::accessDenied : Fault::pathNotFound;
}

// Access codes only (0 read, 2 read and write): no sharing mode is asked
// for, so DOS's default (compatibility) sharing applies.
OpenResult DosHost::openRead(const ResolvedName& name) {
  Name dosName(name.text);
  if (!dosName.fits()) return {noFile, Fault::other};
  if (const Fault f = directoryNameFault(dosName); f != Fault::none) return {noFile, f};
  return open(dosName.c_str(), 0x3D00);
}

OpenResult DosHost::openReadWrite(const ResolvedName& name) {
  Name dosName(name.text);
  if (!dosName.fits()) return {noFile, Fault::other};
  if (const Fault f = directoryNameFault(dosName); f != Fault::none) return {noFile, f};
  return open(dosName.c_str(), 0x3D02);
}

Fault DosHost::create(const ResolvedName& name) {
  Name dosName(name.text);
  if (!dosName.fits()) return Fault::other;
  if (const Fault f = directoryNameFault(dosName); f != Fault::none) return f;
  const char* text = dosName.c_str();
  Registers r;
  DosAnswer a;
  if (atLeast(300)) {
    // Create new: refused with 80 when the file exists, which is success.
    r.ax = 0x5B00;
    r.dx = offsetOf(text);
    a = dosCall(r);
    if (a.carry) return a.ax == 80 ? Fault::none : faultOf(a, false);
  } else {
    // DOS 2 has only the create that truncates: test first that the file
    // is not there.
    r.ax = 0x4300;
    r.dx = offsetOf(text);
    a = dosCall(r);
    if (!a.carry) return Fault::none;
    if (a.ax != 2) return faultOf(a, false);
    r = {};
    r.ax = 0x3C00;
    r.dx = offsetOf(text);
    a = dosCall(r);
    if (a.carry) return faultOf(a, false);
  }
  return close(toFile(a.ax));
}

Fault DosHost::close(FileHandle file) {
  const std::uint16_t handle = toHandle(file);
  if (handle < trackedHandles) {
    if (deviceInformationSaved_[handle]) {
      Registers r;
      r.ax = 0x4401;
      r.bx = handle;
      r.dx = savedDeviceInformation_[handle] & 0xFF;
      dosCall(r);
      deviceInformationSaved_[handle] = false;
    }
    lockCount_[handle] = 0;
  }
  Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  const DosAnswer a = dosCall(r);
  if (a.carry) return faultOf(a, false);
  return Fault::none;
}

// Transfers go in pieces that CX can count; the channels' blocks are far
// smaller, so this is one call each in practice.
constexpr std::size_t largestTransfer = 0xFFF0;

TransferResult DosHost::read(FileHandle file, unsigned char* data, std::size_t size) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = toHandle(file);
  r.cx = static_cast<std::uint16_t>(size < largestTransfer ? size : largestTransfer);
  r.dx = offsetOf(data);
  const DosAnswer a = dosCall(r);
  if (a.carry) return {0, faultOf(a, false)};
  return {a.ax, Fault::none};
}

TransferResult DosHost::write(FileHandle file, const unsigned char* data, std::size_t size) {
  // A write of 0 bytes would set the file's length.
  std::size_t done = 0;
  while (done < size) {
    const std::size_t piece = size - done < largestTransfer ? size - done : largestTransfer;
    Registers r;
    r.ax = 0x4000;
    r.bx = toHandle(file);
    r.cx = static_cast<std::uint16_t>(piece);
    r.dx = offsetOf(data + done);
    const DosAnswer a = dosCall(r);
    if (a.carry) {
      if (done > 0) return {done, Fault::none};
      return {0, faultOf(a, false)};
    }
    done += a.ax;
    if (a.ax < piece) break;
  }
  return {done, Fault::none};
}

namespace {

// Moves the position (42h) by `method` (0 from the start, 1 from here, 2
// from the end); gives DX:AX, the new position, and the call's answer.
struct Moved {
  std::uint32_t position = 0;
  DosAnswer answer;
  bool failed() const { return answer.carry; }
};

Moved movePosition(FileHandle file, std::uint8_t method, std::uint32_t offset) {
  Registers r;
  r.ax = static_cast<std::uint16_t>(0x4200 | method);
  r.bx = toHandle(file);
  r.cx = static_cast<std::uint16_t>(offset >> 16);
  r.dx = static_cast<std::uint16_t>(offset);
  const DosAnswer a = dosCall(r);
  if (a.carry) return {0, a};
  return {(static_cast<std::uint32_t>(a.dx) << 16) | a.ax, a};
}

}  // namespace

PositionResult DosHost::seek(FileHandle file, std::int64_t offset) {
  // DOS positions are 32-bit and unsigned.
  if (offset < 0 || offset > 0xFFFFFFFF) return {0, Fault::other};
  const Moved m = movePosition(file, 0, static_cast<std::uint32_t>(offset));
  if (m.failed()) return {0, faultOf(m.answer, false)};
  return {m.position, Fault::none};
}

PositionResult DosHost::seekEnd(FileHandle file) {
  const Moved m = movePosition(file, 2, 0);
  if (m.failed()) return {0, faultOf(m.answer, false)};
  return {m.position, Fault::none};
}

// A write of 0 bytes sets the length at the position; the position is then
// put back where it was.
Fault DosHost::setLength(FileHandle file, std::int64_t length) {
  if (length < 0 || length > 0xFFFFFFFF) return Fault::other;
  const Moved here = movePosition(file, 1, 0);
  if (here.failed()) return faultOf(here.answer, false);
  const Moved at = movePosition(file, 0, static_cast<std::uint32_t>(length));
  if (at.failed()) return faultOf(at.answer, false);
  Registers r;
  r.ax = 0x4000;
  r.bx = toHandle(file);
  r.cx = 0;
  const DosAnswer a = dosCall(r);
  Fault fault = a.carry ? faultOf(a, false) : Fault::none;
  const Moved back = movePosition(file, 0, here.position);
  if (back.failed() && fault == Fault::none) fault = faultOf(back.answer, false);
  return fault;
}

// DOS has no write that finds the end of the file itself: writes stay at the
// position, which is the end; the append lock keeps other runs from
// writing there meanwhile.
void DosHost::writeAtEnd(FileHandle) {}

// Hands what the handle wrote to the disk, so that a later open of the file
// reads it: DOS takes a new open's length from the directory entry, which
// only a commit or a close brings up to date.  Commit (68h) exists from DOS
// 3.30 on; before it, a duplicate of the handle (45h) is closed (3Eh), which
// updates the entry as the close of the file would and leaves it open.
// DOSBox honours neither for the files of a host directory: each open there
// keeps its own buffered host file, which its commit does not flush and a
// duplicate shares, so the new text reaches the host file only when the
// position moves or the file is closed.  A move of the position to where it
// is (42h) hands the text over there and changes nothing under DOS.
Fault DosHost::commit(FileHandle file) {
  Registers r;
  r.bx = toHandle(file);
  if (atLeast(330)) {
    r.ax = 0x6800;
    const DosAnswer a = dosCall(r);
    if (a.carry) return faultOf(a, false);
  } else {
    r.ax = 0x4500;
    const DosAnswer duplicated = dosCall(r);
    if (duplicated.carry) return faultOf(duplicated, false);
    r = {};
    r.ax = 0x3E00;
    r.bx = duplicated.ax;
    const DosAnswer closed = dosCall(r);
    if (closed.carry) return faultOf(closed, false);
  }
  const Moved here = movePosition(file, 1, 0);
  if (here.failed()) return faultOf(here.answer, false);
  return Fault::none;
}

// One region through 5Ch; false with the Fault when it is refused, which is
// Fault::sharing while another holder has any of its bytes.
bool DosHost::lockRegion(std::uint16_t handle, std::uint16_t first, std::uint16_t count,
                         Fault& fault) {
  Registers r;
  r.ax = 0x5C00;
  r.bx = handle;
  r.cx = lockOffsetHigh;
  r.dx = first;
  r.si = 0;
  r.di = count;
  const DosAnswer a = dosCall(r);
  if (!a.carry) {
    fault = Fault::none;
    if (handle < trackedHandles) {
      lockFirst_[handle] = first;
      lockCount_[handle] = count;
    }
    return true;
  }
  // Without SHARE, 5Ch is an invalid function: no locks on this system.
  fault = a.ax == 1 ? Fault::none : faultOf(a, false);
  return false;
}

// 5Ch exists from DOS 3 on and works only where SHARE is loaded; without
// SHARE the file is used without a lock.  While other holders keep the
// region, the attempt is repeated about every tick until the bound has
// passed.
Fault DosHost::lock(FileHandle file, LockMode mode, std::chrono::milliseconds bound) {
  if (!atLeast(300)) return Fault::none;
  const std::uint16_t handle = toHandle(file);
  // 18.2 ticks a second, rounded up.
  const auto limit = static_cast<std::uint32_t>((bound.count() * 182 + 9999) / 10000);
  for (std::uint32_t waited = 0;; ++waited) {
    Fault fault = Fault::none;
    if (mode == LockMode::exclusive) {
      if (lockRegion(handle, lockBase, lockSlots, fault)) return Fault::none;
    } else {
      for (std::uint16_t slot = 0; slot < lockSlots; ++slot) {
        if (lockRegion(handle, static_cast<std::uint16_t>(lockBase + slot), 1, fault)) {
          return Fault::none;
        }
        if (fault != Fault::sharing) break;
      }
    }
    if (fault != Fault::sharing) return fault;
    if (waited >= limit) return Fault::sharing;
    waitTicks(1);
  }
}

void DosHost::unlock(FileHandle file) {
  const std::uint16_t handle = toHandle(file);
  if (handle >= trackedHandles || lockCount_[handle] == 0) return;
  Registers r;
  r.ax = 0x5C01;
  r.bx = handle;
  r.cx = lockOffsetHigh;
  r.dx = lockFirst_[handle];
  r.si = 0;
  r.di = lockCount_[handle];
  dosCall(r);
  lockCount_[handle] = 0;
}

std::uint16_t DosHost::deviceInformation(FileHandle file, bool& ok) {
  Registers r;
  r.ax = 0x4400;
  r.bx = toHandle(file);
  const DosAnswer a = dosCall(r);
  ok = !a.carry;
  return ok ? a.dx : 0;
}

bool DosHost::isCharacterDevice(FileHandle file) {
  bool ok;
  const std::uint16_t info = deviceInformation(file, ok);
  return ok && (info & isDevice) != 0;
}

Fault DosHost::setRawTransfer(FileHandle file) {
  bool ok;
  const std::uint16_t info = deviceInformation(file, ok);
  if (!ok || (info & isDevice) == 0) return Fault::none;
  const std::uint16_t handle = toHandle(file);
  if (handle < trackedHandles && !deviceInformationSaved_[handle]) {
    savedDeviceInformation_[handle] = info;
    deviceInformationSaved_[handle] = true;
  }
  Registers r;
  r.ax = 0x4401;
  r.bx = handle;
  r.dx = static_cast<std::uint16_t>((info & 0xFF) | rawTransfer);
  const DosAnswer a = dosCall(r);
  if (a.carry) return faultOf(a, true);
  return Fault::none;
}

char DosHost::currentDrive() {
  Registers r;
  r.ax = 0x1900;
  const DosAnswer a = dosCall(r);
  return static_cast<char>('A' + (a.ax & 0xFF));
}

std::optional<std::string> DosHost::currentDirectory(char drive) {
  if (drive < 'A' || drive > 'Z') return std::nullopt;
  char path[64] = {};
  Registers r;
  r.ax = 0x4700;
  r.dx = static_cast<std::uint16_t>(drive - 'A' + 1);
  r.si = offsetOf(path);
  if (dosCall(r).carry) return std::nullopt;
  std::string directory;
  if (path[0] != '\0') {
    directory.push_back('\\');
    for (std::size_t i = 0; i < sizeof path && path[i] != '\0'; ++i) directory.push_back(path[i]);
  }
  return directory;
}

bool DosHost::inputIsConsole() {
  bool ok;
  const std::uint16_t info = deviceInformation(0, ok);
  return ok && (info & isDevice) != 0 && (info & consoleInput) != 0;
}

bool DosHost::outputIsConsole() {
  bool ok;
  const std::uint16_t info = deviceInformation(1, ok);
  return ok && (info & isDevice) != 0 && (info & consoleOutput) != 0;
}

void DosHost::writeOutput(char c) {
  Registers r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = 1;
  r.dx = offsetOf(&c);
  dosCall(r);
}

// About a fifth of a second.
void DosHost::pause() {
  waitTicks(4);
}

// 0Ch with 08h: empty the type-ahead buffer, then read one key without echo.
void DosHost::discardKeysAndWaitForKey() {
  Registers r;
  r.ax = 0x0C08;
  dosCall(r);
}

bool DosHost::writeText(Stream stream, std::string_view text) {
  const std::uint16_t handle = stream == Stream::output ? 1 : 2;
  while (!text.empty()) {
    const std::size_t piece = text.size() < largestTransfer ? text.size() : largestTransfer;
    Registers r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = static_cast<std::uint16_t>(piece);
    r.dx = offsetOf(text.data());
    const DosAnswer a = dosCall(r);
    if (a.carry || a.ax == 0) return false;
    text.remove_prefix(a.ax);
  }
  return true;
}

// A directory written with a drive letter makes that drive the current one
// too (0Eh), and then its directory the current one (3Bh).
Fault DosHost::changeDirectory(const std::string& directory) {
  if (directory.size() >= 2 && directory[1] == ':') {
    const char letter = directory[0] >= 'a' && directory[0] <= 'z'
                            ? static_cast<char>(directory[0] - 'a' + 'A')
                            : directory[0];
    if (letter < 'A' || letter > 'Z') return Fault::unknownUnit;
    Registers r;
    r.ax = 0x0E00;
    r.dx = static_cast<std::uint16_t>(letter - 'A');
    dosCall(r);
    if (currentDrive() != letter) return Fault::unknownUnit;
    if (directory.size() == 2) return Fault::none;
  }
  Registers r;
  r.ax = 0x3B00;
  r.dx = offsetOf(directory.c_str());
  const DosAnswer a = dosCall(r);
  if (!a.carry) return Fault::none;
  const Fault f = faultOf(a, false);
  // A directory that is not there: DOS says its path is not found.
  return f == Fault::pathNotFound ? Fault::notFound : f;
}

DosHost::SystemCheck DosHost::checkSystem() {
  if (version_ < 200) return SystemCheck::endSilently;
  if (version_ < 210) return SystemCheck::requiresNewerSystem;
  return SystemCheck::supported;
}

void DosHost::switchOffBreakChecking() {
  Registers r;
  r.ax = 0x3300;
  const DosAnswer found = dosCall(r);
  savedBreak_ = static_cast<std::uint8_t>(found.dx & 0xFF);
  breakSaved_ = true;
  r = {};
  r.ax = 0x3301;
  r.dx = 0;
  dosCall(r);
}

void DosHost::restoreBreakChecking() {
  if (!breakSaved_) return;
  Registers r;
  r.ax = 0x3301;
  r.dx = savedBreak_;
  dosCall(r);
}

std::uint16_t DosHost::codeBase() {
  return dosCodeSegment;
}

// KYBD: is the console's input; COM1: and COM2: are the serial ports.  What
// follows the colon (a port's speed and framing, say) is left to MODE: the
// port keeps the settings it has.
OpenResult DosHost::openDevice(Device device, bool forWriting) {
  switch (device) {
    case Device::keyboard:
      return open(consoleName, 0x3D00);
    case Device::serial1:
      return open(serial1Name, forWriting ? 0x3D01 : 0x3D00);
    case Device::serial2:
      return open(serial2Name, forWriting ? 0x3D01 : 0x3D00);
  }
  return {noFile, Fault::unknownUnit};
}

void DosHost::exit(int status) {
  if (version_ >= 200) setCriticalVector(dosOldCriticalSegment, dosOldCriticalOffset);
  dos::terminate(static_cast<std::uint8_t>(status));
}

}  // namespace tavik
