// Start-up of TAVIK.EXE: from the state DOS leaves an MZ program in to a C++
// call of main.
//
// DOS enters at _start with CS the code's own paragraph, DS = ES = the
// program segment prefix (PSP), and SS:SP inside the data segment (the
// header asks for that).  The start-up code
//   - makes DS = ES = SS the data segment (CS + __data_paragraph), so that
//     every near pointer, to static data, heap and stack alike, is an offset
//     in that one segment, as the compiler assumes;
//   - clears .bss, copies the command tail out of the PSP, and notes the PSP,
//     the code's paragraph and the top of the memory DOS gave, up to 64 KB;
//   - moves the stack to that top, with the upper halves of ESP and EBP zero,
//     since the compiler forms addresses from them in 32 bits;
//   - runs the static constructors and calls main(argc, argv).
// Nothing here or anywhere in the program uses floating point, so there is
// no floating-point support to set up and no way for that to fail.
#include "host/dos/runtime.h"

extern "C" {
using InitFunction = void (*)();
extern InitFunction __init_array_start[];
extern InitFunction __init_array_end[];
extern char __heap_start[];
extern char __stack_reserve[];

std::uint16_t dosPspSegment;
std::uint16_t dosCodeSegment;
std::uint32_t dosMemoryTop;
char dosCommandTail[128];

[[noreturn]] void dosMain();
}

int main(int argc, char** argv);

asm(R"(
    .pushsection .start, "ax"
    .code16
    .globl _start
_start:
    cli
    movw %ds, %bx
    movw %cs, %ax
    addw $__data_paragraph, %ax
    movw %ax, %ss
    movl $__minimum_end, %esp
    sti
    movw %ax, %es
    cld
    # .bss is cleared first: the command tail is copied into it.
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorb %al, %al
    rep stosb
    movw %es, %ax
    movw %bx, %ds
    movw $0x80, %si
    movw $dosCommandTail, %di
    movw $128, %cx
    rep movsb
    # PSP:2 is the paragraph just past the memory DOS gave the program.
    movw 2, %dx
    movw %ax, %ds
    movw %bx, dosPspSegment
    movw %cs, dosCodeSegment
    movw %ax, %cs:dosDataSegmentInCode
    subw %ax, %dx
    cmpw $0x1000, %dx
    jb 1f
    movw $0x0FFF, %dx
1:  movzwl %dx, %edx
    shll $4, %edx
    movl %edx, dosMemoryTop
    cli
    movl %edx, %esp
    sti
    xorl %ebp, %ebp
    calll dosMain
2:  hlt
    jmp 2b

    # The data segment, where an interrupt handler entered with any DS
    # finds it.
    .globl dosDataSegmentInCode
dosDataSegmentInCode:
    .word 0
    .code16gcc
    .popsection
)");

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Splits the command tail (a count byte, then the text up to a CR) into
// words at blanks and tabs, as DOS programs do; there is no quoting.
int splitCommandTail(char** argv, int capacity) {
  static char programName[] = "TAVIK";
  int argc = 0;
  argv[argc++] = programName;
  const auto length = static_cast<unsigned char>(dosCommandTail[0]);
  char* const text = dosCommandTail + 1;
  const int end = length < 126 ? length : 126;
  int i = 0;
  while (i < end && argc < capacity - 1) {
    while (i < end && isBlank(text[i])) ++i;
    if (i == end || text[i] == '\r') break;
    argv[argc++] = text + i;
    while (i < end && !isBlank(text[i]) && text[i] != '\r') ++i;
    const bool last = i == end || text[i] == '\r';
    text[i++] = '\0';
    if (last) break;
  }
  argv[argc] = nullptr;
  return argc;
}

}  // namespace

extern "C" void dosMain() {
  const auto heapStart = reinterpret_cast<std::uintptr_t>(__heap_start);
  const auto stackReserve = reinterpret_cast<std::uintptr_t>(__stack_reserve);
  tavik::dos::initStringSpace(heapStart, dosMemoryTop - stackReserve);
  for (InitFunction* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  static char* argv[66];
  const int argc = splitCommandTail(argv, 66);
  tavik::dos::terminate(static_cast<std::uint8_t>(main(argc, argv)));
}
