// DOSHELP: what the DOS-side tests ask of DOS around a run of TAVIK.EXE.
//
//   DOSHELP BREAK          writes ON or OFF: the extended break setting
//   DOSHELP BREAK ON|OFF   sets it
//   DOSHELP KEEP N         stays resident with N paragraphs, so that the
//                          next program loads higher in memory
//   DOSHELP LEAVE N        stays resident with all of its memory but N
//                          paragraphs, so that the next program has about
//                          N paragraphs (less its environment) to load in
//
// Built with the DOS toolchain on the program's own start-up code.
#include "host/dos/runtime.h"

namespace {

using tavik::dos::int21;
using tavik::dos::offsetOf;
using tavik::dos::Registers;

bool same(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

void write(const char* text) {
  std::uint16_t n = 0;
  while (text[n]) ++n;
  Registers r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = n;
  r.dx = offsetOf(text);
  int21(r);
}

int breakSetting(int argc, char** argv) {
  Registers r;
  if (argc == 2) {
    r.ax = 0x3300;
    r = int21(r);
    write((r.dx & 0xFF) != 0 ? "ON\r\n" : "OFF\r\n");
    return 0;
  }
  r.ax = 0x3301;
  r.dx = same(argv[2], "ON") ? 1 : 0;
  int21(r);
  return 0;
}

std::uint16_t number(const char* text) {
  std::uint16_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    n = static_cast<std::uint16_t>(n * 10 + (*text - '0'));
  return n;
}

// The paragraph just past this program's memory, from its PSP.
std::uint16_t memoryTop() {
  std::uint16_t top;
  asm volatile(
      "pushw %%es\n\t"
      "movw %1, %%es\n\t"
      "movw %%es:2, %0\n\t"
      "popw %%es"
      : "=r"(top)
      : "r"(dosPspSegment));
  return top;
}

int keep(std::uint16_t paragraphs) {
  Registers r;
  r.ax = 0x3100;
  r.dx = paragraphs;
  int21(r);
  return 1;
}

int leave(std::uint16_t paragraphs) {
  const std::uint16_t own = static_cast<std::uint16_t>(memoryTop() - dosPspSegment);
  return keep(static_cast<std::uint16_t>(own - paragraphs));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && same(argv[1], "BREAK")) return breakSetting(argc, argv);
  if (argc == 3 && same(argv[1], "KEEP")) return keep(number(argv[2]));
  if (argc == 3 && same(argv[1], "LEAVE")) return leave(number(argv[2]));
  write("usage: DOSHELP BREAK [ON|OFF] | KEEP N | LEAVE N\r\n");
  return 2;
}
