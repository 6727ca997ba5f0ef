/*
 * Forwards each heap call straight to kernel32's local heap, so handles, lock counts and flags are
 * the system's own.
 */
#include <windows.h>

#include "io/local_heap.h"

namespace qtl::heap {

THLocal AllocMoveable(uint32_t size) {
  // LMEM_ZEROINIT hands out zeroed bytes, as calloc does on Linux.
  return LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, size);
}

uint32_t Flags(THLocal block) {
  return LocalFlags(static_cast<HLOCAL>(block));
}

void* Lock(THLocal block) {
  return LocalLock(static_cast<HLOCAL>(block));
}

void Unlock(THLocal block) {
  LocalUnlock(static_cast<HLOCAL>(block));
}

void Free(THLocal block) {
  LocalFree(static_cast<HLOCAL>(block));
}

uint32_t Size(THLocal block) {
  return static_cast<uint32_t>(LocalSize(static_cast<HLOCAL>(block)));
}

}  // namespace qtl::heap
