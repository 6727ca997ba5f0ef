// One QTL picture read from a positioned source into memory the caller owns:
// the tests of the file header, the palette, and the pixel data after the
// block header, raw or run-length coded. Every face decodes through these
// three steps, in this order; the plug-in's bitmap builder puts the blocks of
// the local heap around them.
#pragma once

#include <cstdint>

#include "format/progress.h"
#include "format/qtl_records.h"
#include "io/outcome.h"
#include "io/stream.h"

namespace qtl {

// What the file header says of a picture that passed its tests.
struct TPictureHead {
  TQtlFileHeader header;
  int32_t byteCount;  // stride x Height: the size of the pixel block
  size_t stride;      // RowStride(Width): the length of one of its rows
};

// Tests that a file header and palette are there, reads the file header and
// tests it: BrokenData for too few bytes, bad dimensions, a wrong magic or a
// pixel block of 2 GiB or more. Raises EReadError on a short read.
TOutcome ReadPictureHead(TStream& source, TPictureHead& head);

// The 1024 palette bytes (256 RGBQUADs, as stored) that follow the file header.
inline TOutcome ReadPalette(TStream& source, uint8_t* colourTable) {
  return source.ReadBuffer(colourTable, kPaletteSize);
}

// The block header and the pixel data after it, into `pixels` (`byteCount`
// bytes, the bottom row first). Raw rows report (0, 100) and (100, 100) and
// cannot be stopped; coded data reports after every unit (DecodeRunLength).
// Returns Success, Stopped or BrokenData; raises EReadError on a short read.
TOutcome ReadPixelData(TStream& source, uint8_t* pixels, int32_t byteCount,
                       ProgressCallback callback, TLongPtr userValue);

// The same without progress reports, the rows turned over on the way: into
// `rows` (head.byteCount bytes, head.stride a row) with the picture's top row
// first. Coded data goes through `band` (TopDownBandSize(head.stride) bytes of
// scratch, run_length.h), raw rows are read one by one into their places; the
// results are ReadPixelData's.
TOutcome ReadPixelRowsTopDown(TStream& source, const TPictureHead& head, uint8_t* rows,
                              uint8_t* band);

}  // namespace qtl
