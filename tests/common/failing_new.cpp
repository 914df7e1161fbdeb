/*
 * Replaces global new and delete with malloc and free; both forms of new first ask one shared
 * countdown, set by the arming call, whether to fail.
 */
#include "common/failing_new.h"

#include <cstdlib>
#include <new>

namespace {

std::size_t failMin = 0, failMax = 0;
int countdown = 0;  // allocations in range still to go; 0 when not armed
bool failed = false;

bool failsNow(std::size_t size) {
  // The size tests come before the decrement, so sizes out of range do not count. With nth 2, the
  // first match leaves 1 and passes; the second reaches 0, fails and so disarms.
  if (countdown == 0 || size < failMin || size > failMax || --countdown > 0) return false;
  failed = true;
  return true;
}

}  // namespace

namespace tavik {

void failAllocation(std::size_t minSize, std::size_t maxSize, int nth) {
  failMin = minSize;
  failMax = maxSize;
  countdown = nth;
  failed = false;
}

bool allocationFailed() {
  return failed;
}

void stopFailingAllocations() {
  // `failed` keeps its value, so it can still be asked afterwards.
  countdown = 0;
}

}  // namespace tavik

void* operator new(std::size_t size) {
  if (failsNow(size)) {
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    // A handler that returns lets the request go on to malloc.
    handler();
  }
  // malloc(0) may give null, which would look like failure.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failsNow(size)) {
    const std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
  }
  return std::malloc(size ? size : 1);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
