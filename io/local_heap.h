// Moveable local-heap blocks: the currency in which results reach the host.
//
// On Windows these are kernel32's own local-heap functions, so the host frees
// what it receives with LocalFree. Elsewhere local_heap_native.cpp stands in
// with the same contract: handles, not pointers; zero-filled blocks; a handle
// even for 0 bytes; kInvalidHandle for a null or unknown handle.
#pragma once

#include <cstdint>

namespace qtl {

// A local-heap handle (HLOCAL): a moveable block that the host owns and frees.
using THLocal = void*;

}  // namespace qtl

namespace qtl::heap {

inline constexpr uint32_t kMoveable = 0x0002;       // LMEM_MOVEABLE
inline constexpr uint32_t kZeroInit = 0x0040;       // LMEM_ZEROINIT
inline constexpr uint32_t kInvalidHandle = 0x8000;  // LMEM_INVALID_HANDLE
inline constexpr uint32_t kLockCountMask = 0x00FF;  // LMEM_LOCKCOUNT

// A moveable, zero-filled block of `size` bytes, or null when it cannot be had.
THLocal AllocMoveable(uint32_t size);
// The block's flags and lock count, or kInvalidHandle for a null or invalid handle.
uint32_t Flags(THLocal block);
// The block's address, or null (also for a zero-byte block).
void* Lock(THLocal block);
void Unlock(THLocal block);
void Free(THLocal block);
// The block's size in bytes; 0 for an invalid handle.
uint32_t Size(THLocal block);

}  // namespace qtl::heap
