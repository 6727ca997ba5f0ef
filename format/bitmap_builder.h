// Turns a source positioned at QTL data into the two blocks of a Windows DIB.
#pragma once

#include "format/progress.h"
#include "io/local_heap.h"
#include "io/outcome.h"
#include "io/stream.h"

namespace qtl {

// One of the caller's output variables: the handle stored into it, whether
// it was stored, and whether the builder holds the block locked. Store()
// writes the handle into the variable at once, so the caller owns the block
// from that moment (a progress callback already sees it there). Without a
// variable of the caller's, the handle is kept in `handle` alone.
struct THandleOut {
  THLocal handle = nullptr;
  bool stored = false;
  bool locked = false;

  THandleOut() = default;
  explicit THandleOut(THLocal* variable) : variable_(variable) {}
  THandleOut(const THandleOut&) = delete;
  THandleOut& operator=(const THandleOut&) = delete;

  void Store(THLocal block) {
    handle = block;
    *variable_ = block;
    stored = true;
  }
  void* Lock() {
    void* address = heap::Lock(handle);
    locked = address != nullptr;
    return address;
  }
  void Unlock() {
    if (locked) heap::Unlock(handle);
    locked = false;
  }
  // After a failure, or when the call is abandoned: unlocks and frees a block
  // that was stored and sets the variable to null. A variable never stored
  // into stays as it was.
  void Release() {
    if (!stored) return;
    Unlock();
    if (heap::Flags(handle) != heap::kInvalidHandle) heap::Free(handle);
    handle = nullptr;
    *variable_ = nullptr;
    stored = false;
  }

 private:
  THLocal* variable_ = &handle;
};

inline constexpr uint32_t kBitmapInfoSize = 40 + 256 * 4;  // BITMAPINFOHEADER + colour table

// Tests the file, allocates the BITMAPINFO block and the pixel block, and fills
// them from raw or run-length coded pixel data. Each handle is stored as soon
// as its block is allocated, null included; the caller owns what is stored and
// releases it (THandleOut::Release) when the result is not Success. Returns
// Success, Stopped, BrokenData, AllocFailed or MemoryError; a short read
// raises EReadError.
// Every lock taken here is released before it returns.
TOutcome LoadQtlBitmap(TStream& source, THandleOut& infoOut, THandleOut& bitsOut,
                       ProgressCallback callback, TLongPtr userValue);

}  // namespace qtl
