// The DOS program's own run-time support: the string space (the heap that
// operator new draws on), the end of the process, and INT 21h.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Noted by the start-up code.
extern std::uint16_t dosPspSegment;   // the program segment prefix
extern std::uint16_t dosCodeSegment;  // the paragraph the code was loaded at
}

namespace tavik::dos {

// The string space runs from `start` to `limit`, offsets in the data segment.
void initStringSpace(std::uintptr_t start, std::uintptr_t limit);
// Bytes of the string space never handed out, and the most ever in use at
// once (blocks and their headers), for measuring.
std::size_t stringSpaceLeft();
std::size_t stringSpacePeak();

// The registers an INT 21h call takes and gives.  DS and ES stay the data
// segment, so a pointer argument is its offset in DX, SI or DI.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
  bool carry = false;
};

inline Registers int21(Registers r) {
  bool carry;
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(carry)
               :
               : "memory");
  r.carry = carry;
  return r;
}

inline std::uint16_t offsetOf(const void* p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Ends the process with an exit status (INT 21h 4Ch), or, under DOS 1, which
// has no exit status, through the INT 20h at the start of the PSP.
[[noreturn]] void terminate(std::uint8_t status);

// Set by the host once it knows the version: whether 4Ch may be used.
void setVersionHasExitStatus(bool has);

}  // namespace tavik::dos
