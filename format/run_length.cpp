// The coded stream is read through a window of three bytes, w0 w1 w2:
//
//   w0 == w1   a run: w2 (0..255) copies of w0; the unit takes all three bytes
//   otherwise  a literal: the byte w0; w1 and w2 begin the next unit
//
// Every unit thus needs three bytes of the stream at its start, and a stream
// that ends in a literal is followed by two more bytes.
//
// With a callback, every unit is reported on its own and the decoder writes
// exactly the bytes of the units decoded so far. Without one, it takes all
// the literals in view at once and stores whole words, which may put scratch
// bytes ahead of the units decoded so far (never past `count`); the units that
// follow overwrite them, so only a failed decode can leave them behind.
#include "format/run_length.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/read_ahead.h"

namespace qtl {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;

uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void Store8(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}
void Store4(uint8_t* p, uint64_t v) {
  const auto low = static_cast<uint32_t>(v);
  std::memcpy(p, &low, 4);
}

// n bytes of `value`, and not one more: a few overlapping stores for short runs.
void FillRun(uint8_t* out, uint8_t value, uint32_t n) {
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
    for (uint32_t i = 0; i < n; ++i) out[i] = value;
  }
}

// n bytes of `value`, and scratch up to out + 64 when the run is shorter:
// one test instead of one per size. Needs 64 bytes of room.
void FillRunWithScratch(uint8_t* out, uint8_t value, uint32_t n) {
  const uint64_t pattern = value * kOnes;
  for (uint32_t i = 0; i < 64; i += 8) Store8(out + i, pattern);
  if (n > 64) std::memset(out + 64, value, n - 64);
}

// The equal neighbour pairs among w[0..8]: a zero byte in x ^ next marks one,
// and the lowest marked byte is exactly the first such pair.
uint64_t EqualPairs(uint64_t x, const uint8_t* w) {
  const uint64_t same = x ^ Load8(w + 1);
  return (same - kOnes) & ~same & (kOnes << 7);
}

// Copies w[0..64) to out and marks, in bit i, each i whose w[i] equals w[i + 1].
uint64_t CopyAndMarkEqualPairs64(uint8_t* out, const uint8_t* w) {
#if defined(__SSE2__)
  uint64_t marks = 0;
  for (int c = 0; c < 64; c += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), here);
    const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
    marks |= uint64_t{equal} << c;
  }
  return marks;
#else
  // Without vector registers: eight words, one bit for the first pair in each.
  uint64_t marks = 0;
  for (int i = 7; i >= 0; --i) {
    const uint64_t x = Load8(w + 8 * i);
    Store8(out + 8 * i, x);
    if (const uint64_t pairs = EqualPairs(x, w + 8 * i); pairs != 0) {
      marks = uint64_t{1} << (8 * i + __builtin_ctzll(pairs) / 8);
    }
  }
  return marks;
#endif
}

// Copies the literal units that start at w, at most `limit` of them, and
// returns how many: the units go on while neighbouring bytes differ. Reads
// w[0 .. limit], so the caller keeps two bytes in view beyond the last one.
// Writes out[0 .. limit) at most, and may leave scratch after the last literal.
uint32_t CopyLiterals(uint8_t* out, const uint8_t* w, uint32_t limit) {
  uint32_t n = 0;
  // Sixty-four units at a time, with one test for them all.
  for (; n + 64 <= limit; n += 64) {
    if (const uint64_t marks = CopyAndMarkEqualPairs64(out + n, w + n); marks != 0) {
      return n + static_cast<uint32_t>(__builtin_ctzll(marks));
    }
  }
  for (; n + 8 <= limit; n += 8) {
    const uint64_t x = Load8(w + n);
    Store8(out + n, x);
    if (const uint64_t pairs = EqualPairs(x, w + n); pairs != 0) {
      return n + static_cast<uint32_t>(__builtin_ctzll(pairs) / 8);
    }
  }
  for (; n < limit && w[n] != w[n + 1]; ++n) out[n] = w[n];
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
  uint32_t produced = 0;            // Invariant: produced < total at the top of the loop.
  const uint8_t* w = code.Begin();  // The unit's first byte; w <= end.
  const uint8_t* end = code.End();
  for (;;) {
    if (end - w < 3) {
      if (!code.Refill(w, 3)) return kReadError;
      w = code.Begin();
      end = code.End();
    }
    if (callback == nullptr && w[0] != w[1]) {
      // No one to report each unit to: all the literals in view at once,
      // each with its window of three bytes in view.
      const uint32_t room = total - produced;
      const auto inView = static_cast<uint32_t>(end - w - 2);
      const uint32_t n = CopyLiterals(pixels + produced, w, room < inView ? room : inView);
      produced += n;
      w += n;
      if (produced == total) return TResultCode::Success;
      // Unless the view ended first, the literals ended where a run begins.
      if (end - w < 3) continue;
    } else if (w[0] != w[1]) {
      pixels[produced++] = w[0];
      w += 1;
      if (callback(static_cast<int>(produced), count, userValue) != 0) return TResultCode::Stopped;
      if (produced == total) return TResultCode::Success;
      continue;
    }

    // A run: w[0] == w[1].
    const uint32_t n = w[2];
    if (n > total - produced) return TResultCode::BrokenData;
    if (callback == nullptr && total - produced >= 64) {
      FillRunWithScratch(pixels + produced, w[0], n);
    } else {
      FillRun(pixels + produced, w[0], n);
    }
    produced += n;
    w += 3;
    if (callback != nullptr && callback(static_cast<int>(produced), count, userValue) != 0) {
      return TResultCode::Stopped;
    }
    if (produced == total) return TResultCode::Success;
  }
}

}  // namespace qtl
