// The source that GetPictureInfo and GetPicture read: a file named by the host,
// positioned at the start offset, or the host's memory block.
#pragma once

#include <cstdint>

#include "io/stream.h"
#include "plugin/susie.h"

namespace qtl {

// Opens the source that `flag` selects, runs `work(source)` on it and releases
// it on every path. kSourceFile: `buf` names the file and `len` is the offset
// of the QTL data in it (a seek that fails leaves the position at 0);
// kSourceMemory: `buf` holds `len` bytes. Raises EFOpenError for a file that
// cannot be opened. The caller has checked `flag`.
// `TName` is char for an ANSI file name, wchar_t for a UTF-16 one; with
// kSourceMemory `buf` is the memory block whatever its type.
template <typename TName, typename TWork>
TOutcome WithPictureSource(const TName* buf, TLongPtr len, uint32_t flag, TWork work) {
  if (flag == kSourceFile) {
    TFileStream file;
    if (auto open = file.Open(buf); !open.Ok()) return open;
    file.Seek(len, TSeekOrigin::Beginning);
    return work(static_cast<TStream&>(file));
  }
  // The view is only ever read, although a memory stream could be written.
  TBufferStream memory(const_cast<TName*>(buf), len);
  return work(static_cast<TStream&>(memory));
}

}  // namespace qtl
