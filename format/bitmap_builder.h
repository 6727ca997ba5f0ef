// Turns a source positioned at QTL data into the two blocks of a Windows DIB.
#pragma once

#include "format/progress.h"
#include "io/local_heap.h"
#include "io/outcome.h"
#include "io/stream.h"

namespace qtl {

// One of the caller's output variables, and whether the builder stored into it.
struct THandleOut {
  THLocal handle = nullptr;
  bool stored = false;

  void Store(THLocal block) {
    handle = block;
    stored = true;
  }
};

inline constexpr uint32_t kBitmapInfoSize = 40 + 256 * 4;  // BITMAPINFOHEADER + colour table

// Tests the file, allocates the BITMAPINFO block and the pixel block, and fills
// them from raw or run-length coded pixel data. Each handle is stored as soon
// as its block is allocated, null included; the caller owns what is stored and
// frees it when the result is not Success. Returns Success, Stopped,
// BrokenData, AllocFailed or MemoryError; a short read raises EReadError.
// Every lock taken here is released before it returns.
TOutcome LoadQtlBitmap(TStream& source, THandleOut& infoOut, THandleOut& bitsOut,
                       ProgressCallback callback, TLongPtr userValue);

}  // namespace qtl
