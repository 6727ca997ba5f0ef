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
    if (end - w < 3) {
      if (!code.Refill(w, 3)) return kReadError;
      w = code.Begin();
      end = code.End();
    }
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

TOutcome DecodeReporting(TReadAhead& code, uint8_t* pixels, int32_t count,
                         ProgressCallback callback, TLongPtr userValue) {
  uint8_t* out = pixels;
  uint8_t* const outEnd = pixels + count;
  const uint8_t* w = code.Begin();
  const uint8_t* end = code.End();
  for (;;) {
    if (end - w < 3) {
      if (!code.Refill(w, 3)) return kReadError;
      w = code.Begin();
      end = code.End();
    }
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

TOutcome DecodeRunLength(TStream& source, uint8_t* pixels, int32_t count, ProgressCallback callback,
                         TLongPtr userValue) {
  return DecodeRunLengthWith(ChosenRunLengthKernel(), source, pixels, count, callback, userValue);
}

}  // namespace qtl
