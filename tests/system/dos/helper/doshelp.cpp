// DOSHELP: what the DOS-side tests ask of DOS around a run of TAVIK.EXE.
//
//   DOSHELP BREAK          writes ON or OFF: the extended break setting
//   DOSHELP BREAK ON|OFF   sets it
//   DOSHELP KEEP N         stays resident with N paragraphs, so that the
//                          next program loads higher in memory
//   DOSHELP KEYLATER N     types the key "a" now and the key "x" N timer
//                          ticks from now (about 18 a second), staying
//                          resident on the timer interrupt to do so
//   DOSHELP SCREEN         writes the text on the screen, a line a row
//   DOSHELP RUN N PROGRAM [ARG]...
//                          runs PROGRAM (a full DOS name) with exactly N
//                          paragraphs of memory, its program segment prefix
//                          included, and ends with its exit status; when DOS
//                          refuses to load it, writes "EXEC error E" and
//                          ends with 255.  Nothing stays resident.
//
// Built with the DOS toolchain on the program's own start-up code.
#include "dos_text.h"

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

// EXEC (4B00h): DOS 2 keeps no register of the caller but CS and IP, so the
// stack is kept in the code segment across the call.
asm(R"(
    .pushsection .text
    .code16
    .globl execSavedStack
execSavedStack:
    .long 0
    .globl execSavedStackSegment
execSavedStackSegment:
    .word 0
    .code16gcc
    .popsection
)");

extern "C" std::uint32_t dosMemoryTop;

namespace {

using tavik::dos::int21;
using tavik::dos::offsetOf;
using tavik::dos::Registers;
using tavik::dos::text::same;
using tavik::dos::text::write;
using tavik::dos::text::writeNumber;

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

// The calls of the memory functions take a segment in ES.
struct SegmentCall {
  std::uint16_t ax = 0, bx = 0;
  bool carry = false;
};

SegmentCall memoryCall(std::uint16_t function, std::uint16_t segment, std::uint16_t bx) {
  SegmentCall c;
  c.ax = function;
  c.bx = bx;
  bool carry;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w3, %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %w3\n\t"
      "popw %%es"
      : "+a"(c.ax), "+b"(c.bx), "=@ccc"(carry), "+r"(segment)
      :
      : "memory");
  c.carry = carry;
  return c;
}

std::uint16_t dataSegment() {
  std::uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

// The memory is laid out so that the largest free block is N paragraphs,
// which DOS gives a program that asks for all it can have; the copy of the
// environment goes first, into a small block freed just before.
int runIn(std::uint16_t paragraphs, int argc, char** argv) {
  // This program keeps what it uses: up to the top of its stack.
  const auto own = static_cast<std::uint16_t>(dataSegment() - dosPspSegment + dosMemoryTop / 16);
  if (memoryCall(0x4A00, dosPspSegment, own).carry) {
    write("cannot shrink\r\n");
    return 254;
  }
  const SegmentCall hole = memoryCall(0x4800, 0, 256);
  const SegmentCall largest = memoryCall(0x4800, 0, 0xFFFF);
  if (hole.carry || largest.bx < paragraphs + 1u) {
    write("not enough memory to leave\r\n");
    return 254;
  }
  const SegmentCall filler =
      memoryCall(0x4800, 0, static_cast<std::uint16_t>(largest.bx - paragraphs - 1));
  memoryCall(0x4900, hole.ax, 0);
  if (filler.carry || memoryCall(0x4800, 0, 0xFFFF).bx != paragraphs) {
    write("cannot leave that much\r\n");
    return 254;
  }

  // The command tail: a count, the words after PROGRAM each after a blank,
  // and CR.
  static char tail[128];
  std::uint16_t length = 0;
  for (int i = 4; i < argc; ++i) {
    tail[1 + length++] = ' ';
    for (const char* c = argv[i]; *c && length < 125; ++c) tail[1 + length++] = *c;
  }
  tail[0] = static_cast<char>(length);
  tail[1 + length] = '\r';
  static char fcb1[37], fcb2[37];
  const std::uint16_t ds = dataSegment();
  static std::uint16_t block[7];
  block[0] = 0;  // a copy of this program's environment
  block[1] = offsetOf(tail);
  block[2] = ds;
  block[3] = offsetOf(fcb1);
  block[4] = ds;
  block[5] = offsetOf(fcb2);
  block[6] = ds;

  // DOS may change every register it is handed.
  std::uint16_t ax = 0x4B00, bx = offsetOf(block), dx = offsetOf(argv[3]);
  bool carry;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movl %%esp, %%cs:execSavedStack\n\t"
      "movw %%ss, %%cs:execSavedStackSegment\n\t"
      "int $0x21\n\t"
      "cli\n\t"
      "movw %%cs:execSavedStackSegment, %%ss\n\t"
      "movl %%cs:execSavedStack, %%esp\n\t"
      "sti\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "+d"(dx), "=@ccc"(carry)
      :
      : "cx", "si", "di", "memory");
  memoryCall(0x4900, filler.ax, 0);
  if (carry) {
    write("EXEC error ");
    writeNumber(ax);
    write("\r\n");
    return 255;
  }
  Registers r;
  r.ax = 0x4D00;
  r = int21(r);
  return r.ax & 0xFF;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && same(argv[1], "BREAK")) return breakSetting(argc, argv);
  if (argc == 3 && same(argv[1], "KEEP")) return keep(number(argv[2]));
  if (argc == 3 && same(argv[1], "KEYLATER")) return keyLater(number(argv[2]));
  if (argc == 2 && same(argv[1], "SCREEN")) return screen();
  if (argc >= 4 && same(argv[1], "RUN")) return runIn(number(argv[2]), argc, argv);
  write("usage: DOSHELP BREAK [ON|OFF] | KEEP N | KEYLATER N | SCREEN | RUN N PROGRAM\r\n");
  return 2;
}
