// Text in and out for the small DOS programs that run beside TAVIK.EXE
// under DOSBox (the test helpers and the benchmark's clock): words of the
// command line, and lines to standard output through INT 21h.
#pragma once

#include <cstdint>

#include "host/dos/runtime.h"

namespace tavik::dos::text {

// `a` equals `b`, a word in capitals, whatever the case of `a`.
inline bool same(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
    if (x != *b) return false;
  }
  return *a == *b;
}

// Writes `text` to standard output (handle 1).
inline void write(const char* text) {
  std::uint16_t n = 0;
  while (text[n]) ++n;
  Registers r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = n;
  r.dx = offsetOf(text);
  int21(r);
}

// Writes `n` in decimal.
inline void writeNumber(std::uint32_t n) {
  char digits[11];
  char* p = digits + sizeof digits;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  write(p);
}

}  // namespace tavik::dos::text
