// What the Linux stand-in for the local heap offers tests beyond the contract
// of local_heap.h: exact accounting of live blocks and held locks, and seams
// that make a chosen allocation or lock fail. Not built for Windows.
#pragma once

#include <cstdint>

namespace qtl::heap {

// Blocks allocated and not yet freed, and locks taken and not yet released,
// across all threads.
int64_t LiveBlocks();
int64_t HeldLocks();

// Makes the n-th allocation (or lock) from now on the calling thread fail;
// 0 disarms the seam. Seams are per thread.
void FailNthAllocation(int n);
void FailNthLock(int n);

}  // namespace qtl::heap
