// The replacements forward to glibc's own entry points and add or take off
// what malloc_usable_size reports for the block.
#include "bench/malloc_accounting.h"

#include <errno.h>
#include <malloc.h>
#include <stdint.h>

// Replaces the C allocation functions so that a block handed out adds its usable size to a shared
// total, and a block given back takes it off. Additions also raise a shared peak. Both counters
// are atomics, so threads update them without a lock.
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

static size_t inUse;
static size_t peak;

static void* Counted(void* block) {
  if (block != NULL) {
    const size_t now = __atomic_add_fetch(&inUse, malloc_usable_size(block), __ATOMIC_RELAXED);
    size_t seen = __atomic_load_n(&peak, __ATOMIC_RELAXED);
    // A failed exchange reloads seen: with now 500 and seen 300, another thread's 600 ends the
    // loop and stays.
    while (now > seen &&
           !__atomic_compare_exchange_n(&peak, &seen, now, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
  }
  return block;
}

static void Uncounted(void* block) {
  if (block != NULL) __atomic_sub_fetch(&inUse, malloc_usable_size(block), __ATOMIC_RELAXED);
}

size_t QtlHeapInUse(void) {
  return __atomic_load_n(&inUse, __ATOMIC_RELAXED);
}
size_t QtlHeapPeak(void) {
  return __atomic_load_n(&peak, __ATOMIC_RELAXED);
}
void QtlHeapResetPeak(void) {
  __atomic_store_n(&peak, QtlHeapInUse(), __ATOMIC_RELAXED);
}

void* malloc(size_t size) {
  return Counted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
  return Counted(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size) {
  // Read first, because the old block may be gone after the call.
  const size_t old = block != NULL ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  // A null result for a nonzero size leaves the old block allocated, so its count stays.
  if (moved != NULL || size == 0) {
    __atomic_sub_fetch(&inUse, old, __ATOMIC_RELAXED);
    Counted(moved);
  }
  return moved;
}

void free(void* block) {
  // The size must be read while the block is still allocated.
  Uncounted(block);
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  return Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(size_t size) {
  return memalign(4096, size);
}

void* pvalloc(size_t size) {
  // Rounds up to whole 4096-byte pages: 5000 becomes 8192.
  return memalign(4096, (size + 4095) & ~(size_t)4095);
}
