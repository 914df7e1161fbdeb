// DOSHELP: what the DOS-side tests ask of DOS around a run of TAVIK.EXE.
//
//   DOSHELP BREAK          writes ON or OFF: the extended break setting
//   DOSHELP BREAK ON|OFF   sets it
//   DOSHELP KEEP N         stays resident with N paragraphs, so that the
//                          next program loads higher in memory
//   DOSHELP LEAVE N        stays resident with all of its memory but N
//                          paragraphs, so that the next program has about
//                          N paragraphs (less its environment) to load in
//   DOSHELP KEYLATER N     types the key "a" now and the key "x" N timer
//                          ticks from now (about 18 a second), staying
//                          resident on the timer interrupt to do so
//   DOSHELP SCREEN         writes the text on the screen, a line a row
//
// Built with the DOS toolchain on the program's own start-up code.
#include "host/dos/runtime.h"

// The timer-tick handler of KEYLATER (INT 1Ch): counts down, types the key
// when the count runs out, and goes on to the handler it replaced.  Its data
// lives in the code segment, which stays resident.
extern "C" void dosKeyTimer();
extern "C" char __data_paragraph[];
asm(R"(
    .pushsection .text
    .code16
    .globl dosKeyTimer
dosKeyTimer:
    pushw %ax
    pushw %cx
    movw %cs:keyCountdown, %ax
    testw %ax, %ax
    jz 1f
    decw %ax
    movw %ax, %cs:keyCountdown
    jnz 1f
    movw $0x2D78, %cx
    movb $0x05, %ah
    int $0x16
1:  popw %cx
    popw %ax
    ljmp *%cs:keyOldTimer
    .globl keyCountdown
keyCountdown:
    .word 0
    .globl keyOldTimer
keyOldTimer:
    .long 0
    .code16gcc
    .popsection
)");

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

void typeKey(std::uint16_t scanAndCharacter) {
  std::uint16_t ax = 0x0500;
  asm volatile("int $0x16" : "+a"(ax) : "c"(scanAndCharacter) : "cc", "memory");
}

int keyLater(std::uint16_t ticks) {
  typeKey(0x1E61);
  asm volatile(
      "movw %0, %%cs:keyCountdown\n\t"
      "pushw %%es\n\t"
      "movw $0x351C, %%ax\n\t"
      "int $0x21\n\t"
      "movw %%bx, %%cs:keyOldTimer\n\t"
      "movw %%es, %%cs:keyOldTimer+2\n\t"
      "popw %%es\n\t"
      "pushw %%ds\n\t"
      "pushw %%cs\n\t"
      "popw %%ds\n\t"
      "movw $dosKeyTimer, %%dx\n\t"
      "movw $0x251C, %%ax\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "r"(ticks)
      : "ax", "bx", "dx", "memory", "cc");
  // Only the program segment prefix and the code stay resident.
  const auto codeParagraphs =
      static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(__data_paragraph));
  return keep(static_cast<std::uint16_t>(dosCodeSegment - dosPspSegment + codeParagraphs));
}

// The text screen at B800:0000, 80 columns by 25 rows, each row without its
// trailing blanks.
int screen() {
  char row[83];
  for (std::uint16_t y = 0; y < 25; ++y) {
    int end = 0;
    for (std::uint16_t x = 0; x < 80; ++x) {
      char c;
      const std::uint16_t at = static_cast<std::uint16_t>((y * 80 + x) * 2);
      asm volatile(
          "pushw %%fs\n\t"
          "movw $0xB800, %%ax\n\t"
          "movw %%ax, %%fs\n\t"
          "movb %%fs:(%%bx), %0\n\t"
          "popw %%fs"
          : "=q"(c)
          : "b"(at)
          : "ax");
      row[x] = c;
      if (c != ' ' && c != '\0') end = x + 1;
    }
    row[end] = '\r';
    row[end + 1] = '\n';
    row[end + 2] = '\0';
    write(row);
  }
  return 0;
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
  if (argc == 3 && same(argv[1], "KEYLATER")) return keyLater(number(argv[2]));
  if (argc == 2 && same(argv[1], "SCREEN")) return screen();
  write("usage: DOSHELP BREAK [ON|OFF] | KEEP N | LEAVE N | KEYLATER N | SCREEN\r\n");
  return 2;
}
