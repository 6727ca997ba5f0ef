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

// The same with a given kernel instead of the chosen one, for the tests that
// hold every kernel to the same results.
TOutcome DecodeRunLengthWith(TRunLengthKernel kernel, TStream& source, uint8_t* pixels,
                             int32_t count, ProgressCallback callback, TLongPtr userValue);

}  // namespace qtl
