// The Linux stand-in for kernel32's local heap. Blocks live in one registry
// guarded by a mutex, keyed by handle values that are never addresses and
// never reused, so a stale or made-up handle is recognised as invalid.
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "io/local_heap.h"
#include "io/native_heap.h"

namespace qtl::heap {

namespace {

inline constexpr uint32_t kDiscarded = 0x4000;  // LMEM_DISCARDED: how a 0-byte block reports

struct TBlock {
  uint8_t* memory;  // null for a 0-byte block
  uint32_t size;
  uint32_t lockCount;
};

class TRegistry {
 public:
  THLocal Add(uint8_t* memory, uint32_t size) {
    std::lock_guard<std::mutex> hold(mutex_);
    nextKey_ += kKeyStep;
    blocks_.emplace(nextKey_, TBlock{memory, size, 0});
    return reinterpret_cast<THLocal>(nextKey_);
  }

  // Runs `use` on the block of `handle` under the lock; false for an unknown handle.
  template <typename TUse>
  bool With(THLocal handle, TUse use) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = blocks_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == blocks_.end()) return false;
    use(found->second);
    return true;
  }

  bool Remove(THLocal handle, TBlock& removed) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = blocks_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == blocks_.end()) return false;
    removed = found->second;
    blocks_.erase(found);
    return true;
  }

  int64_t LiveBlocks() {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int64_t>(blocks_.size());
  }

  int64_t HeldLocks() {
    std::lock_guard<std::mutex> hold(mutex_);
    int64_t locks = 0;
    for (const auto& entry : blocks_) locks += entry.second.lockCount;
    return locks;
  }

 private:
  // Odd multiples of a large step: never a valid, aligned address of a block.
  static constexpr uintptr_t kKeyStep = 0x10001;
  std::mutex mutex_;
  uintptr_t nextKey_ = 0x7000001;
  std::unordered_map<uintptr_t, TBlock> blocks_;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// Counts down to an injected failure; 0 means disarmed.
struct TFailureSeam {
  int countdown = 0;
  bool Fires() { return countdown > 0 && --countdown == 0; }
};
thread_local TFailureSeam allocationSeam;
thread_local TFailureSeam lockSeam;

}  // namespace

THLocal AllocMoveable(uint32_t size) {
  if (allocationSeam.Fires()) return nullptr;
  uint8_t* memory = nullptr;
  if (size > 0) {
    memory = static_cast<uint8_t*>(std::calloc(size, 1));
    if (memory == nullptr) return nullptr;
  }
  return Registry().Add(memory, size);
}

uint32_t Flags(THLocal block) {
  uint32_t flags = kInvalidHandle;
  Registry().With(block, [&](TBlock& b) { flags = (b.size == 0 ? kDiscarded : 0) | b.lockCount; });
  return flags;
}

void* Lock(THLocal block) {
  void* address = nullptr;
  Registry().With(block, [&](TBlock& b) {
    if (b.memory == nullptr || lockSeam.Fires()) return;
    ++b.lockCount;
    address = b.memory;
  });
  return address;
}

void Unlock(THLocal block) {
  Registry().With(block, [](TBlock& b) {
    if (b.lockCount > 0) --b.lockCount;
  });
}

void Free(THLocal block) {
  TBlock removed;
  if (Registry().Remove(block, removed)) std::free(removed.memory);
}

uint32_t Size(THLocal block) {
  uint32_t size = 0;
  Registry().With(block, [&](TBlock& b) { size = b.size; });
  return size;
}

int64_t LiveBlocks() {
  return Registry().LiveBlocks();
}
int64_t HeldLocks() {
  return Registry().HeldLocks();
}
void FailNthAllocation(int n) {
  allocationSeam.countdown = n;
}
void FailNthLock(int n) {
  lockSeam.countdown = n;
}

}  // namespace qtl::heap
