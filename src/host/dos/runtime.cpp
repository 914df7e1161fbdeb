// The functions a freestanding real-mode build needs from somewhere: the
// ones the compiler calls by name (memory copies, 64-bit bit scans and
// divisions), the allocation functions over the string space, and the hooks
// the standard library's headers call when they cannot go on.
#include "host/dos/runtime.h"

#include <new>

namespace tavik::dos {

namespace {

// The string space: a first-fit heap of blocks, each a 4-byte size (header
// included, a multiple of 4) before its bytes.  Free blocks are kept in
// address order, joined with their neighbours when freed; above `top_` lies
// space never handed out.
struct FreeBlock {
  std::uint32_t size;
  FreeBlock* next;
};

constexpr std::uint32_t headerSize = 4;
constexpr std::uint32_t smallestBlock = sizeof(FreeBlock);

std::uintptr_t top_ = 0;
std::uintptr_t limit_ = 0;
FreeBlock* free_ = nullptr;
std::size_t inUse_ = 0;
std::size_t peak_ = 0;
bool exitStatus_ = true;

// The size of a block for n bytes, or 0 when no block could hold them (the
// comparison comes before any addition, so a huge n cannot wrap).
std::uint32_t blockSizeFor(std::size_t n) {
  if (n > 0xFFF0u) return 0;
  const std::uint32_t size = (static_cast<std::uint32_t>(n) + headerSize + 3u) & ~3u;
  return size < smallestBlock ? smallestBlock : size;
}

void* handOut(std::uintptr_t block, std::uint32_t size) {
  *reinterpret_cast<std::uint32_t*>(block) = size;
  inUse_ += size;
  if (inUse_ > peak_) peak_ = inUse_;
  return reinterpret_cast<void*>(block + headerSize);
}

void* allocate(std::size_t n) {
  const std::uint32_t size = blockSizeFor(n);
  if (size == 0) return nullptr;
  for (FreeBlock** link = &free_; *link; link = &(*link)->next) {
    FreeBlock* b = *link;
    if (b->size < size) continue;
    const auto at = reinterpret_cast<std::uintptr_t>(b);
    if (b->size - size >= smallestBlock) {
      auto* rest = reinterpret_cast<FreeBlock*>(at + size);
      rest->size = b->size - size;
      rest->next = b->next;
      *link = rest;
      return handOut(at, size);
    }
    *link = b->next;
    return handOut(at, b->size);
  }
  if (limit_ - top_ < size) return nullptr;
  const std::uintptr_t at = top_;
  top_ += size;
  return handOut(at, size);
}

void release(void* p) {
  if (!p) return;
  const auto at = reinterpret_cast<std::uintptr_t>(p) - headerSize;
  auto* block = reinterpret_cast<FreeBlock*>(at);
  inUse_ -= block->size;
  FreeBlock** link = &free_;
  FreeBlock* before = nullptr;
  while (*link && reinterpret_cast<std::uintptr_t>(*link) < at) {
    before = *link;
    link = &(*link)->next;
  }
  block->next = *link;
  *link = block;
  if (block->next && at + block->size == reinterpret_cast<std::uintptr_t>(block->next)) {
    block->size += block->next->size;
    block->next = block->next->next;
  }
  if (before && reinterpret_cast<std::uintptr_t>(before) + before->size == at) {
    before->size += block->size;
    before->next = block->next;
    block = before;
  }
  // The last free block, when it ends at the top, goes back to the space
  // above it.
  if (reinterpret_cast<std::uintptr_t>(block) + block->size == top_ && !block->next) {
    top_ = reinterpret_cast<std::uintptr_t>(block);
    FreeBlock** last = &free_;
    while (*last != block) last = &(*last)->next;
    *last = nullptr;
  }
}

std::new_handler newHandler_ = nullptr;

// An allocation that cannot be met: the new-handler decides (the program's
// own raises its error and never returns); without one the process ends.
void outOfSpace() {
  if (!newHandler_) terminate(3);
  newHandler_();
}

}  // namespace

void initStringSpace(std::uintptr_t start, std::uintptr_t limit) {
  top_ = (start + 3u) & ~std::uintptr_t{3};
  limit_ = limit > top_ ? limit : top_;
}

std::size_t stringSpaceLeft() {
  std::size_t left = limit_ - top_;
  for (FreeBlock* b = free_; b; b = b->next) left += b->size;
  return left;
}

std::size_t stringSpacePeak() {
  return peak_;
}

void setVersionHasExitStatus(bool has) {
  exitStatus_ = has;
}

void terminate(std::uint8_t status) {
  if (exitStatus_) {
    Registers r;
    r.ax = static_cast<std::uint16_t>(0x4C00 | status);
    int21(r);
  }
  // DOS 1: a far jump to PSP:0000, which holds INT 20h.
  asm volatile(
      "pushw %0\n\t"
      "pushw $0\n\t"
      "lretw"
      :
      : "r"(dosPspSegment));
  __builtin_unreachable();
}

}  // namespace tavik::dos

using tavik::dos::outOfSpace;

// ---- allocation -------------------------------------------------------------

void* operator new(std::size_t n) {
  for (;;) {
    if (void* p = tavik::dos::allocate(n)) return p;
    outOfSpace();
  }
}

void* operator new[](std::size_t n) {
  return operator new(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  for (;;) {
    if (void* p = tavik::dos::allocate(n)) return p;
    if (!tavik::dos::newHandler_) return nullptr;
    tavik::dos::newHandler_();
  }
}

void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}

void operator delete(void* p) noexcept {
  tavik::dos::release(p);
}
void operator delete[](void* p) noexcept {
  tavik::dos::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  tavik::dos::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  tavik::dos::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  tavik::dos::release(p);
}

namespace std {

const nothrow_t nothrow{};

new_handler set_new_handler(new_handler handler) noexcept {
  const new_handler old = tavik::dos::newHandler_;
  tavik::dos::newHandler_ = handler;
  return old;
}

new_handler get_new_handler() noexcept {
  return tavik::dos::newHandler_;
}

// The standard headers call these where a hosted library would throw.  A
// size past what any container may hold is a request the string space
// cannot meet; an index out of range or a bad function call is a fault of
// the program, which ends it.
[[noreturn]] void __throw_bad_alloc() {
  for (;;) outOfSpace();
}
[[noreturn]] void __throw_bad_array_new_length() {
  for (;;) outOfSpace();
}
[[noreturn]] void __throw_length_error(const char*) {
  for (;;) outOfSpace();
}
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) {
  tavik::dos::terminate(3);
}
[[noreturn]] void __throw_out_of_range(const char*) {
  tavik::dos::terminate(3);
}
[[noreturn]] void __throw_logic_error(const char*) {
  tavik::dos::terminate(3);
}
[[noreturn]] void __throw_bad_function_call() {
  tavik::dos::terminate(3);
}
[[noreturn]] void __throw_bad_optional_access() {
  tavik::dos::terminate(3);
}

}  // namespace std

// ---- what the compiler calls by name ---------------------------------------

extern "C" {

// A call of a pure virtual function, or a static destructor to register:
// the process ends through DOS, so nothing registered would ever run.
[[noreturn]] void __cxa_pure_virtual() {
  tavik::dos::terminate(3);
}
int atexit(void (*)()) {
  return 0;
}
// The end of a program at fault (the core calls it where nothing could go on).
[[noreturn]] void abort() {
  tavik::dos::terminate(3);
}

// The loops below must stay loops: the compiler could otherwise turn them
// into calls of the very functions they define.
#define TAVIK_PLAIN_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))

TAVIK_PLAIN_LOOP void* memcpy(void* to, const void* from, std::size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (n--) *d++ = *s++;
  return to;
}

TAVIK_PLAIN_LOOP void* memmove(void* to, const void* from, std::size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return to;
}

TAVIK_PLAIN_LOOP void* memset(void* to, int value, std::size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  while (n--) *d++ = static_cast<unsigned char>(value);
  return to;
}

TAVIK_PLAIN_LOOP int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; n > 0; --n, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

TAVIK_PLAIN_LOOP void* memchr(const void* p, int value, std::size_t n) {
  const auto* s = static_cast<const unsigned char*>(p);
  const auto c = static_cast<unsigned char>(value);
  for (; n > 0; --n, ++s) {
    if (*s == c) return const_cast<unsigned char*>(s);
  }
  return nullptr;
}

TAVIK_PLAIN_LOOP std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// 64-bit helpers of a 32-bit target.
int __ctzdi2(unsigned long long x) {
  const auto low = static_cast<std::uint32_t>(x);
  if (low != 0) return __builtin_ctz(low);
  return 32 + __builtin_ctz(static_cast<std::uint32_t>(x >> 32));
}

int __clzdi2(unsigned long long x) {
  const auto high = static_cast<std::uint32_t>(x >> 32);
  if (high != 0) return __builtin_clz(high);
  return 32 + __builtin_clz(static_cast<std::uint32_t>(x));
}

int __popcountdi2(unsigned long long x) {
  int n = 0;
  for (; x != 0; x &= x - 1) ++n;
  return n;
}

// Unsigned 64-bit division, a bit at a time.
unsigned long long __udivmoddi4(unsigned long long n, unsigned long long d,
                                unsigned long long* remainder) {
  unsigned long long q = 0, r = 0;
  for (int i = 63; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1u);
    if (r >= d) {
      r -= d;
      q |= 1ull << i;
    }
  }
  if (remainder) *remainder = r;
  return q;
}

unsigned long long __udivdi3(unsigned long long n, unsigned long long d) {
  return __udivmoddi4(n, d, nullptr);
}

unsigned long long __umoddi3(unsigned long long n, unsigned long long d) {
  unsigned long long r;
  __udivmoddi4(n, d, &r);
  return r;
}

long long __divdi3(long long n, long long d) {
  const bool negative = (n < 0) != (d < 0);
  const unsigned long long q = __udivmoddi4(
      n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n),
      d < 0 ? 0ull - static_cast<unsigned long long>(d) : static_cast<unsigned long long>(d),
      nullptr);
  return negative ? static_cast<long long>(0ull - q) : static_cast<long long>(q);
}

long long __moddi3(long long n, long long d) {
  unsigned long long r;
  __udivmoddi4(
      n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n),
      d < 0 ? 0ull - static_cast<unsigned long long>(d) : static_cast<unsigned long long>(d), &r);
  return n < 0 ? static_cast<long long>(0ull - r) : static_cast<long long>(r);
}

}  // extern "C"
