// DOSTIME: the clock of the emulated-time benchmark, run under DOSBox beside
// TAVIK.EXE.
//
//   DOSTIME TICKS        writes the BIOS tick count (INT 1Ah, about 18.2 a
//                        second), a line of its own
//   DOSTIME READ FILE    writes the ticks that a bare loop of 512-byte
//                        INT 21h reads of FILE to its end takes: the floor
//
// Built with the DOS toolchain on the program's own start-up code.
#include "system/dos/helper/dos_text.h"

namespace {

using tavik::dos::int21;
using tavik::dos::offsetOf;
using tavik::dos::Registers;
using tavik::dos::text::same;
using tavik::dos::text::write;
using tavik::dos::text::writeNumber;

// A number, a line of its own.
void writeLine(std::uint32_t n) {
  writeNumber(n);
  write("\r\n");
}

std::uint32_t ticks() {
  std::uint16_t high, low, ax = 0;
  asm volatile("int $0x1a" : "+a"(ax), "=c"(high), "=d"(low) : : "cc", "memory");
  return (std::uint32_t{high} << 16) | low;
}

unsigned char block[512];

int bareRead(const char* name) {
  Registers r;
  r.ax = 0x3D00;
  r.dx = offsetOf(name);
  r = int21(r);
  if (r.carry) {
    write("DOSTIME: cannot open the file\r\n");
    return 1;
  }
  const std::uint16_t handle = r.ax;
  const std::uint32_t before = ticks();
  for (;;) {
    Registers read;
    read.ax = 0x3F00;
    read.bx = handle;
    read.cx = sizeof block;
    read.dx = offsetOf(block);
    read = int21(read);
    if (read.carry || read.ax == 0) break;
  }
  const std::uint32_t after = ticks();
  Registers close;
  close.ax = 0x3E00;
  close.bx = handle;
  int21(close);
  writeLine(after - before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && same(argv[1], "TICKS")) {
    writeLine(ticks());
    return 0;
  }
  if (argc == 3 && same(argv[1], "READ")) return bareRead(argv[2]);
  write("usage: DOSTIME TICKS | READ FILE\r\n");
  return 2;
}
