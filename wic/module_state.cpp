#include "wic/module_state.h"

#include <atomic>

namespace qtl::wic {

namespace {

// Any thread may create, release or lock at any time.
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};

}  // namespace

void ObjectCreated() {
  liveObjects.fetch_add(1, std::memory_order_relaxed);
}

void ObjectDestroyed() {
  liveObjects.fetch_sub(1, std::memory_order_release);
}

void LockModule() {
  serverLocks.fetch_add(1, std::memory_order_relaxed);
}

void UnlockModule() {
  serverLocks.fetch_sub(1, std::memory_order_release);
}

bool ModuleInUse() {
  return liveObjects.load(std::memory_order_acquire) != 0 ||
         serverLocks.load(std::memory_order_acquire) != 0;
}

}  // namespace qtl::wic
