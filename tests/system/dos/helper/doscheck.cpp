// DOSCHECK: the DOS host's critical-error handler (INT 24h), driven directly.
// DOSBox never raises a critical error itself, so this program calls the
// handler as DOS would and writes one line per check: "ok ..." or "bad ...".
//
//   - DOS 3 and later: the handler answers "fail" (AL = 3) and notes the
//     error code, the flags and the device's attributes;
//   - DOS 2: it returns to the program itself, past the INT 21h that DOS was
//     in, with the program's registers back, carry set and AX 83;
//   - the codes DOS gives become the Faults of the hardware table.
// Built with the DOS toolchain on the program's own start-up code and host.
#include "dos_text.h"
#include "host/dos_host.h"

extern "C" {
extern volatile std::uint8_t dosCriticalPending;
extern std::uint8_t dosCriticalCode;
extern std::uint8_t dosCriticalFlags;
extern std::uint16_t dosCriticalDeviceAttributes;
extern std::uint8_t dosCriticalUnwind;
}

namespace {

using tavik::Fault;
using tavik::dos::text::write;

void check(bool good, const char* what) {
  write(good ? "ok " : "bad ");
  write(what);
  write("\r\n");
}

// A device header as DOS passes it in BP:SI: the attributes at offset 4.
struct DeviceHeader {
  std::uint32_t next = 0xFFFFFFFF;
  std::uint16_t attributes = 0;
  std::uint8_t rest[12] = {};
};

std::uint16_t dataSegment() {
  std::uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

// INT 24h as DOS 3 calls it; gives AL.
std::uint8_t failAnswer(std::uint8_t flags, std::uint8_t code, const DeviceHeader& device) {
  std::uint16_t ax = static_cast<std::uint16_t>(flags << 8);
  asm volatile(
      "pushl %%ebp\n\t"
      "movw %w3, %%bp\n\t"
      "int $0x24\n\t"
      "popl %%ebp"
      : "+a"(ax)
      : "D"(static_cast<std::uint16_t>(code)), "S"(tavik::dos::offsetOf(&device)),
        "r"(dataSegment())
      : "memory", "cc");
  return static_cast<std::uint8_t>(ax);
}

// INT 24h as DOS 2 would call it from inside an INT 21h: the program's
// return frame and registers on the stack below the handler's own frame.
// Gives AX and the carry after the handler's return, and whether BX, CX,
// DX, SI and DI came back as they were pushed.
struct Unwound {
  std::uint16_t ax;
  bool carry;
  bool registersBack;
};

// What the handler is given, at fixed addresses: the stack moves under the
// pushes below.
std::uint16_t unwindCode;
std::uint16_t unwindDevice;

Unwound unwind(std::uint8_t code, const DeviceHeader& device) {
  std::uint16_t ax = 0x1234, bx = 0x1111, cx = 0x2222, dx = 0x3333, si = 0x4444;
  std::uint16_t di = 0x5555;
  bool carry;
  unwindDevice = tavik::dos::offsetOf(&device);
  unwindCode = code;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      // The program's INT 21h return frame, with carry clear.
      "pushfw\n\t"
      "popw %%bp\n\t"
      "andw $0xFFFE, %%bp\n\t"
      "pushw %%bp\n\t"
      "pushw %%cs\n\t"
      "pushw $1f\n\t"
      // The registers as DOS saves them: ES, DS, BP, DI, SI, DX, CX, BX, AX.
      "pushw %%es\n\t"
      "pushw %%ds\n\t"
      "pushw $0x6666\n\t"
      "pushw %%di\n\t"
      "pushw %%si\n\t"
      "pushw %%dx\n\t"
      "pushw %%cx\n\t"
      "pushw %%bx\n\t"
      "pushw %%ax\n\t"
      // What the handler is called with.
      "movw %[code], %%di\n\t"
      "movw %[device], %%si\n\t"
      "movw %%ds, %%bp\n\t"
      "movb $0, %%ah\n\t"
      "int $0x24\n\t"
      "1:\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), "=@ccc"(carry)
      : [code] "m"(unwindCode), [device] "m"(unwindDevice)
      : "memory");
  const bool back = bx == 0x1111 && cx == 0x2222 && dx == 0x3333;
  return {ax, carry, back};
}

}  // namespace

int main() {
  tavik::DosHost host;  // installs the handler

  DeviceHeader disk;
  dosCriticalUnwind = 0;
  dosCriticalPending = 0;
  check(failAnswer(0x1A, 0x02, disk) == 3, "DOS 3: the answer is fail (3)");
  check(dosCriticalPending == 1 && dosCriticalCode == 0x02 && dosCriticalFlags == 0x1A,
        "DOS 3: the code and the flags are noted");
  DeviceHeader printer;
  printer.attributes = 0x8000;
  failAnswer(0x80, 0x09, printer);
  check(
      dosCriticalDeviceAttributes == 0x8000 && dosCriticalCode == 0x09 && dosCriticalFlags == 0x80,
      "DOS 3: a character device's attributes are noted");

  dosCriticalUnwind = 1;
  dosCriticalPending = 0;
  const Unwound u = unwind(0x0A, disk);
  check(u.carry && u.ax == 0x53, "DOS 2: the INT 21h returns with carry set and AX 83");
  check(u.registersBack, "DOS 2: the program's registers come back");
  check(dosCriticalPending == 1 && dosCriticalCode == 0x0A, "DOS 2: the code is noted");
  dosCriticalUnwind = 0;

  struct Row {
    std::uint8_t code;
    bool device;
    Fault fault;
    const char* what;
  };
  const Row rows[] = {
      {0x00, false, Fault::writeProtected, "write-protected: write protect"},
      {0x01, false, Fault::unknownUnit, "unknown unit"},
      {0x02, false, Fault::driveNotReady, "a drive not ready"},
      {0x02, true, Fault::deviceNotReady, "a device not ready"},
      {0x03, false, Fault::hardware, "unknown command"},
      {0x04, false, Fault::hardware, "bad data"},
      {0x06, false, Fault::hardware, "seek error"},
      {0x07, false, Fault::badMedia, "unknown medium"},
      {0x08, false, Fault::hardware, "sector not found"},
      {0x09, true, Fault::outOfPaper, "out of paper"},
      {0x0A, false, Fault::writeFault, "write fault"},
      {0x0B, false, Fault::hardware, "read fault"},
      {0x0C, false, Fault::hardware, "general failure"},
      {0x0F, false, Fault::badMedia, "invalid disk change"},
  };
  for (const Row& row : rows) {
    check(tavik::faultFromCriticalError(row.code, row.device) == row.fault, row.what);
  }
  check(tavik::faultFromDosError(32, false) == Fault::sharing &&
            tavik::faultFromDosError(33, false) == Fault::sharing,
        "extended errors 32 and 33: sharing and lock");
  check(tavik::faultFromDosError(21, false) == Fault::driveNotReady &&
            tavik::faultFromDosError(19, false) == Fault::writeProtected,
        "extended errors 19 to 31: the critical errors");
  host.exit(0);
}
