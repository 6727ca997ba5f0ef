// The coded stream is read through a window of three bytes, w0 w1 w2:
//
//   w0 == w1   a run: w2 (0..255) copies of w0; the unit takes all three bytes
//   otherwise  a literal: the byte w0; w1 and w2 begin the next unit
//
// Every unit thus needs three bytes of the stream at its start, and a stream
// that ends in a literal is followed by two more bytes.
#include "format/run_length.h"

#include <cstring>

#include "io/read_ahead.h"

namespace qtl {

namespace {

bool HasZeroByte(uint64_t v) {
  return ((v - 0x0101010101010101u) & ~v & 0x8080808080808080u) != 0;
}

// How many literal units start at w, at most `limit`: the units go on while
// neighbouring bytes differ. Reads w[0 .. limit].
uint32_t LiteralSpan(const uint8_t* w, uint32_t limit) {
  uint32_t n = 0;
  // Eight neighbour pairs at a time: a zero byte in x ^ y marks an equal pair.
  for (; n + 8 <= limit; n += 8) {
    uint64_t x, y;
    std::memcpy(&x, w + n, 8);
    std::memcpy(&y, w + n + 1, 8);
    if (HasZeroByte(x ^ y)) break;
  }
  while (n < limit && w[n] != w[n + 1]) ++n;
  return n;
}

}  // namespace

TOutcome DecodeRunLength(TStream& source, uint8_t* pixels, int32_t count, ProgressCallback callback,
                         TLongPtr userValue) {
  // With nothing to produce the end test would never be met.
  if (count < 1) return TResultCode::BrokenData;
  if (callback != nullptr && callback(0, count, userValue) != 0) return TResultCode::Stopped;

  TReadAhead code(source);
  const uint32_t total = static_cast<uint32_t>(count);
  uint32_t produced = 0;  // Invariant: produced < total at the top of the loop.
  for (;;) {
    if (!code.Ensure(3)) return kReadError;
    const uint8_t* w = code.Cursor();
    if (w[0] == w[1]) {
      const uint32_t n = w[2];
      if (n > total - produced) return TResultCode::BrokenData;
      std::memset(pixels + produced, w[0], n);
      produced += n;
      code.Skip(3);
    } else if (callback != nullptr) {
      pixels[produced++] = w[0];
      code.Skip(1);
    } else {
      // No one to report each unit to: take all the literals in view at once.
      // Each needs its window of three bytes, hence Available() - 2.
      const uint32_t room = total - produced;
      const uint32_t inView = code.Available() - 2;
      const uint32_t n = LiteralSpan(w, room < inView ? room : inView);
      std::memcpy(pixels + produced, w, n);
      produced += n;
      code.Skip(n);
    }
    if (callback != nullptr && callback(static_cast<int>(produced), count, userValue) != 0) {
      return TResultCode::Stopped;
    }
    if (produced == total) return TResultCode::Success;
  }
}

}  // namespace qtl
