// Allocation that fails on demand, for tests of memory that runs out.
//
// A binary that links failing_new.cpp has its own global operator new and
// delete.  Armed, the nth allocation from then on whose size lies in
// [minSize, maxSize] fails, once, the way a full heap fails: the new-handler
// runs (a run's raises 14 or 7 and never returns), or without one
// std::bad_alloc is thrown (a nothrow new gives null).  Unarmed, they are malloc and free.
#pragma once

#include <cstddef>

namespace tavik {

void failAllocation(std::size_t minSize, std::size_t maxSize, int nth = 1);
// Disarms; gives whether the armed failure had happened.
bool allocationFailed();
void stopFailingAllocations();

}  // namespace tavik
