// The coded stream is read through a window of three bytes, w0 w1 w2:
//
//   w0 == w1   a run: w2 (0..255) copies of w0; the unit takes all three bytes
//   otherwise  a literal: the byte w0; w1 and w2 begin the next unit
//
// Every unit thus needs three bytes of the stream at its start, and a stream
// that ends in a literal is followed by two more bytes.
//
// With a callback, every unit is reported on its own and the decoder writes
// exactly the bytes of the units decoded so far. Without one, a kernel of
// run_length_kernel.h takes the units for as long as both the stream in view
// and the room left leave it slack, which may put scratch bytes ahead of the
// units decoded so far (never past `count`); the units that follow overwrite
// them, so only a failed decode can leave them behind. Near either end the
// units are taken one at a time with their bounds tested.
#include "format/run_length.h"

#include <cstddef>
#include <cstring>

#include "format/run_length_kernel.h"
#include "io/read_ahead.h"

namespace qtl {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;

// How much of the picture a band of DecodeRunLengthTopDown holds at most
// (one row at least): little enough to stay in the caches of any processor.
constexpr size_t kBandBytes = 64 * 1024;

// Whole rows of `stride` bytes in a band: as many as fit in kBandBytes, one at least.
constexpr size_t BandRows(size_t stride) {
  return stride < kBandBytes ? kBandBytes / stride : 1;
}

void Store8(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}
void Store4(uint8_t* p, uint64_t v) {
  const auto low = static_cast<uint32_t>(v);
  std::memcpy(p, &low, 4);
}

// n bytes of `value`, and not one more: a few overlapping stores for short runs.
void FillRun(uint8_t* out, uint8_t value, size_t n) {
  const uint64_t pattern = value * kOnes;
  if (n > 32) {
    std::memset(out, value, n);
  } else if (n >= 16) {
    Store8(out, pattern);
    Store8(out + 8, pattern);
    Store8(out + n - 16, pattern);
    Store8(out + n - 8, pattern);
  } else if (n >= 8) {
    Store8(out, pattern);
    Store8(out + n - 8, pattern);
  } else if (n >= 4) {
    Store4(out, pattern);
    Store4(out + n - 4, pattern);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = value;
  }
}

// Makes sure the three bytes a unit needs at `w` are in view, reading more
// of the stream when fewer remain before `end`; false when it has ended.
inline bool KeepAUnitInView(TReadAhead& code, const uint8_t*& w, const uint8_t*& end) {
  if (end - w >= 3) return true;
  if (!code.Refill(w, 3)) return false;
  w = code.Begin();
  end = code.End();
  return true;
}

// The result of one unit taken with its bounds tested.
enum class TStep { Going, Done, Overrun };

// Decodes the unit at *w (three bytes in view) into *out, and advances both.
TStep Step(const uint8_t*& w, uint8_t*& out, uint8_t* outEnd) {
  if (w[0] != w[1]) {
    *out++ = w[0];
    w += 1;
  } else {
    const size_t n = w[2];
    if (n > static_cast<size_t>(outEnd - out)) return TStep::Overrun;
    FillRun(out, w[0], n);
    out += n;
    w += 3;
  }
  return out == outEnd ? TStep::Done : TStep::Going;
}

TOutcome DecodeQuietly(TReadAhead& code, uint8_t* pixels, size_t total, TRunLengthKernel kernel) {
  uint8_t* out = pixels;
  uint8_t* const outEnd = pixels + total;
  // The kernel may begin a unit only this far from the end of the block.
  uint8_t* const outLimit =
      total > static_cast<size_t>(kKernelOutSlack) ? outEnd - kKernelOutSlack : pixels;
  const uint8_t* w = code.Begin();  // the unit's first byte; w <= end
  const uint8_t* end = code.End();
  for (;;) {
    if (!KeepAUnitInView(code, w, end)) return kReadError;
    if (out < outLimit && end - w > kKernelInSlack) {
      const TKernelPosition at = kernel({w, out}, end - kKernelInSlack, outLimit);
      w = at.in;
      out = at.out;
      continue;  // the kernel stopped on a limit, with three bytes or more still in view
    }
    switch (Step(w, out, outEnd)) {
      case TStep::Going:
        break;
      case TStep::Done:
        return TResultCode::Success;
      case TStep::Overrun:
        return TResultCode::BrokenData;
    }
  }
}

// The band's whole rows, `count` of them from the stream's row `first` on,
// copied to their places in the top-down image.
void HandOutRows(const uint8_t* band, size_t first, size_t count, uint8_t* rows, size_t stride,
                 size_t height) {
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(rows + (height - 1 - first - i) * stride, band + i * stride, stride);
  }
}

// DecodeQuietly through a band of whole rows: the units are decoded into the
// band until it is full, its rows handed out, and what the last unit wrote
// past its end (less than kKernelOutSlack bytes) moved to its start.
TOutcome DecodeTurning(TReadAhead& code, uint8_t* rows, size_t stride, size_t height, uint8_t* band,
                       TRunLengthKernel kernel) {
  const size_t bandRows = BandRows(stride);
  const size_t bandBytes = bandRows * stride;
  uint8_t* const bandEnd = band + bandBytes;
  uint8_t* const room = bandEnd + kKernelOutSlack;  // the end of the scratch
  const size_t total = stride * height;
  size_t handedOut = 0;  // bytes of the picture before the band's start
  uint8_t* out = band;
  const uint8_t* w = code.Begin();
  const uint8_t* end = code.End();
  for (;;) {
    if (out >= bandEnd) {
      HandOutRows(band, handedOut / stride, bandRows, rows, stride, height);
      const size_t over = static_cast<size_t>(out - bandEnd);
      std::memmove(band, bandEnd, over);
      out = band + over;
      handedOut += bandBytes;
    }
    // Where the picture ends, when that lies within the scratch; the units
    // are then bounded by it. Otherwise a unit begun before the band's end
    // ends within the room (it writes 256 bytes at most).
    const size_t left = total - handedOut;
    const bool endInView = left <= static_cast<size_t>(room - band);
    uint8_t* const outEnd = endInView ? band + left : room;
    uint8_t* outLimit = bandEnd;
    if (endInView) {
      uint8_t* const kernelEnd =
          left > static_cast<size_t>(kKernelOutSlack) ? outEnd - kKernelOutSlack : band;
      if (kernelEnd < outLimit) outLimit = kernelEnd;
    }
    if (!KeepAUnitInView(code, w, end)) return kReadError;
    if (out < outLimit && end - w > kKernelInSlack) {
      const TKernelPosition at = kernel({w, out}, end - kKernelInSlack, outLimit);
      w = at.in;
      out = at.out;
      continue;
    }
    switch (Step(w, out, outEnd)) {
      case TStep::Going:
        break;
      case TStep::Done:
        if (!endInView) break;  // the room's end, not the picture's: never reached
        HandOutRows(band, handedOut / stride, left / stride, rows, stride, height);
        return TResultCode::Success;
      case TStep::Overrun:
        return TResultCode::BrokenData;
    }
  }
}

TOutcome DecodeReporting(TReadAhead& code, uint8_t* pixels, int32_t count,
                         ProgressCallback callback, TLongPtr userValue) {
  uint8_t* out = pixels;
  uint8_t* const outEnd = pixels + count;
  const uint8_t* w = code.Begin();
  const uint8_t* end = code.End();
  for (;;) {
    if (!KeepAUnitInView(code, w, end)) return kReadError;
    const TStep step = Step(w, out, outEnd);
    if (step == TStep::Overrun) return TResultCode::BrokenData;
    if (callback(static_cast<int>(out - pixels), count, userValue) != 0) {
      return TResultCode::Stopped;
    }
    if (step == TStep::Done) return TResultCode::Success;
  }
}

}  // namespace

TOutcome DecodeRunLengthWith(TRunLengthKernel kernel, TStream& source, uint8_t* pixels,
                             int32_t count, ProgressCallback callback, TLongPtr userValue) {
  // With nothing to produce the end test would never be met.
  if (count < 1) return TResultCode::BrokenData;
  if (callback != nullptr && callback(0, count, userValue) != 0) return TResultCode::Stopped;

  // A callback may raise the host's exception past this frame: then nothing
  // of ours may be left on the heap.
  TReadAhead code(
      source, callback != nullptr ? TReadAhead::THeap::Forbidden : TReadAhead::THeap::IfAllowed);
  if (callback != nullptr) return DecodeReporting(code, pixels, count, callback, userValue);
  return DecodeQuietly(code, pixels, static_cast<size_t>(count), kernel);
}

size_t TopDownBandSize(size_t stride) {
  return BandRows(stride) * stride + kKernelOutSlack;
}

TOutcome DecodeRunLengthTopDownWith(TRunLengthKernel kernel, TStream& source, uint8_t* rows,
                                    size_t stride, int32_t height, uint8_t* band) {
  if (stride == 0 || height < 1) return TResultCode::BrokenData;
  TReadAhead code(source, TReadAhead::THeap::IfAllowed);
  return DecodeTurning(code, rows, stride, static_cast<size_t>(height), band, kernel);
}

TOutcome DecodeRunLengthTopDown(TStream& source, uint8_t* rows, size_t stride, int32_t height,
                                uint8_t* band) {
  return DecodeRunLengthTopDownWith(ChosenRunLengthKernel(), source, rows, stride, height, band);
}

TOutcome DecodeRunLength(TStream& source, uint8_t* pixels, int32_t count, ProgressCallback callback,
                         TLongPtr userValue) {
  return DecodeRunLengthWith(ChosenRunLengthKernel(), source, pixels, count, callback, userValue);
}

}  // namespace qtl
