// The test of a file header that the faces decoding into memory of their own
// (the gdk-pixbuf loader, the WebAssembly module) apply before anything else:
// the decoder's own tests, and then the bound on the memory they take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/qtl_records.h"

namespace qtl {

// A picture whose pixels would take this much memory or more is refused
// before anything is allocated for it: the DIB that the decoder fills (rows
// padded to 4 bytes) plus the RGB picture made of it (3 bytes a pixel, rows
// padded to 4). 16384 x 16384 pixels would take exactly this.
inline constexpr uint64_t kMaxPictureMemory = uint64_t{1} << 30;

// Whether the DIB and the RGB picture of a `width` x `height` picture (both
// positive) stay below kMaxPictureMemory.
inline bool FitsTheMemoryLimit(int32_t width, int32_t height) {
  const uint64_t dibRow = (uint64_t(width) + 3) & ~uint64_t{3};
  const uint64_t rgbRow = (uint64_t(width) * 3 + 3) & ~uint64_t{3};
  // At most 2^33 bytes a row times fewer than 2^31 rows: no overflow.
  return (dibRow + rgbRow) * uint64_t(height) < kMaxPictureMemory;
}

enum class THeaderVerdict {
  Incomplete,  // fewer than 160 bytes so far
  Decodable,   // the decoder may run; width and height are known
  Broken,      // the decoder would say BrokenData at once
  TooLarge,    // decodable, but needing more memory than the bound
};

struct THeaderCheck {
  THeaderVerdict verdict = THeaderVerdict::Incomplete;
  int32_t width = 0;
  int32_t height = 0;
};

// Applies the decoder's own header tests to the first `count` bytes, and the
// memory bound after them.
inline THeaderCheck CheckHeader(const uint8_t* bytes, size_t count) {
  THeaderCheck check;
  if (count < sizeof(TQtlFileHeader)) return check;
  TQtlFileHeader header;
  std::memcpy(&header, bytes, sizeof header);
  check.width = header.Width;
  check.height = header.Height;
  if (!HasDecodableDimensions(header) || !HasQtlMagic(header.Magic)) {
    check.verdict = THeaderVerdict::Broken;
  } else if (!FitsTheMemoryLimit(header.Width, header.Height)) {
    check.verdict = THeaderVerdict::TooLarge;
  } else {
    check.verdict = THeaderVerdict::Decodable;
  }
  return check;
}

}  // namespace qtl
