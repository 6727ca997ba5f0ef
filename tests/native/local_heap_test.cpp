// The Linux stand-in for the local heap keeps the contract the plug-in relies on.
#include "io/local_heap.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "io/native_heap.h"
#include "test_support.h"

namespace qtl {
namespace {

// Drives the heap through its handles: blocks are allocated, locked to get an address, unlocked
// and freed, with the lock count read back from the flags and the outstanding blocks and locks
// counted by the fixture. Two seams make a chosen allocation or lock fail, and the order of calls
// matters there, because a seam counts calls from the moment it is set. The last tests add
// threads, to show that a seam acts on the thread that set it and that parallel use leaves no
// block behind.
class LocalHeap : public testing::THeapTest {};

TEST_F(LocalHeap, BlocksAreZeroFilledAndAddressedByHandles) {
  THLocal block = heap::AllocMoveable(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(heap::Flags(block), 0u);
  EXPECT_EQ(heap::Size(block), 64u);
  auto* p = static_cast<uint8_t*>(heap::Lock(block));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), block) << "a handle is not the block's address";
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(heap::Flags(block) & heap::kLockCountMask, 1u);
  EXPECT_EQ(heap::Lock(block), p);
  EXPECT_EQ(heap::Flags(block) & heap::kLockCountMask, 2u);
  EXPECT_EQ(NewLocks(), 2);
  heap::Unlock(block);
  heap::Unlock(block);
  heap::Unlock(block);  // one too many changes nothing
  EXPECT_EQ(NewLocks(), 0);
  heap::Free(block);
  EXPECT_EQ(heap::Flags(block), heap::kInvalidHandle) << "a freed handle is unknown";
}

TEST_F(LocalHeap, ZeroBytesStillGiveAHandle) {
  THLocal block = heap::AllocMoveable(0);
  ASSERT_NE(block, nullptr);
  EXPECT_NE(heap::Flags(block), heap::kInvalidHandle);
  EXPECT_EQ(heap::Size(block), 0u);
  // There is no byte to point at, so the lock gives null although the handle is valid. Callers
  // can't take a null lock alone as proof of a bad handle.
  EXPECT_EQ(heap::Lock(block), nullptr);
  EXPECT_EQ(NewBlocks(), 1);
  heap::Free(block);
}

TEST_F(LocalHeap, NullAndUnknownHandlesAreInvalid) {
  EXPECT_EQ(heap::Flags(nullptr), heap::kInvalidHandle);
  EXPECT_EQ(heap::Flags(reinterpret_cast<THLocal>(0x1234)), heap::kInvalidHandle);
  EXPECT_EQ(heap::Lock(nullptr), nullptr);
  heap::Unlock(nullptr);
  heap::Free(reinterpret_cast<THLocal>(0x1234));
  EXPECT_EQ(NewBlocks(), 0);
}

TEST_F(LocalHeap, SeamsFailTheNthAllocationAndLock) {
  heap::FailNthAllocation(2);
  // The seam counts from here: this is allocation one and succeeds, the next is number two and
  // fails, and the third succeeds again.
  THLocal first = heap::AllocMoveable(4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(heap::AllocMoveable(4), nullptr);
  THLocal third = heap::AllocMoveable(4);
  EXPECT_NE(third, nullptr) << "the seam fires once";

  heap::FailNthLock(1);
  EXPECT_EQ(heap::Lock(first), nullptr);
  EXPECT_EQ(heap::Flags(first) & heap::kLockCountMask, 0u) << "a failed lock holds nothing";
  EXPECT_NE(heap::Lock(first), nullptr);
  heap::Unlock(first);
  heap::Free(first);
  heap::Free(third);
}

TEST_F(LocalHeap, SeamsBelongToTheirThread) {
  heap::FailNthAllocation(1);
  THLocal other = nullptr;
  // The join comes before `other` is read, so the two threads never touch it at once. This
  // thread's seam is still waiting afterwards and fails the next allocation here.
  std::thread([&] { other = heap::AllocMoveable(4); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(heap::AllocMoveable(4), nullptr);
  heap::Free(other);
}

TEST_F(LocalHeap, ThreadsAllocateAndFreeAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        // Sizes run from 0 to 99. At size 0 the lock gives null, so the write and the unlock are
        // skipped, but the handle must still be freed.
        THLocal block = heap::AllocMoveable(static_cast<uint32_t>(i % 100));
        if (void* p = heap::Lock(block)) {
          static_cast<uint8_t*>(p)[0] = 1;
          heap::Unlock(block);
        }
        heap::Free(block);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(NewBlocks(), 0);
}

}  // namespace
}  // namespace qtl
