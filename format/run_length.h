// The run-length coded pixel data of a QTL file.
#pragma once

#include <cstdint>

#include "format/progress.h"
#include "format/run_length_kernel.h"
#include "io/outcome.h"
#include "io/stream.h"

namespace qtl {

// Expands the coded stream at the source's position into `count` bytes at
// `pixels`, calling `callback` (when not null) once before decoding and once
// after every unit with (produced, count, userValue).
//
// Returns Success when exactly `count` bytes are produced, Stopped when the
// callback returns non-zero, BrokenData when a run would pass the end (nothing
// of it is written) or when `count` is below 1; raises EReadError when the
// stream ends inside a unit. Reads the source ahead of the bytes it uses.
// Without a callback, a failed decode may leave scratch bytes after the ones
// produced (never past `count`); the caller discards the block then anyway.
TOutcome DecodeRunLength(TStream& source, uint8_t* pixels, int32_t count, ProgressCallback callback,
                         TLongPtr userValue);

// The scratch that DecodeRunLengthTopDown needs for rows of `stride` bytes:
// a band of whole rows (as many as fit in 64 KiB, one at least) and the room
// a kernel may store past it.
size_t TopDownBandSize(size_t stride);

// Expands the coded stream as DecodeRunLength does without a callback, with
// the same results, but turns the rows over on the way: the pixels are
// decoded into `band` (TopDownBandSize(stride) bytes at least), which holds
// little enough to stay in the processor's caches, and each band of whole
// rows is copied from there to its place in `rows`, the picture's top row
// first (the stream's row r, counted from the bottom, goes to row
// height - 1 - r). `stride` x `height` is below 2^31 and neither is 0.
TOutcome DecodeRunLengthTopDown(TStream& source, uint8_t* rows, size_t stride, int32_t height,
                                uint8_t* band);
TOutcome DecodeRunLengthTopDownWith(TRunLengthKernel kernel, TStream& source, uint8_t* rows,
                                    size_t stride, int32_t height, uint8_t* band);

// The same with a given kernel instead of the chosen one, for the tests that
// hold every kernel to the same results.
TOutcome DecodeRunLengthWith(TRunLengthKernel kernel, TStream& source, uint8_t* pixels,
                             int32_t count, ProgressCallback callback, TLongPtr userValue);

}  // namespace qtl
