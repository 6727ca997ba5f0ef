// The SSE2 kernel: sixteen bytes of literals at a time and runs as 64-byte
// pattern stores (256 bytes for a longer run, with no loop whose end would
// be mispredicted), in the rounds of the portable kernel (a stretch of
// literals, when one begins there, and the run after it; the position passed
// on by predicted branches rather than by data). Only unaligned loads and
// stores: the buffers have no alignment, and neither has the stack of a host
// that calls with 4-byte alignment (this file is built to realign its frame
// where it needs one).
#include <emmintrin.h>

#include "format/run_length_kernel.h"

namespace qtl {

namespace {

__m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

TKernelPosition DecodeUnitsSse2(TKernelPosition at, const uint8_t* inLimit, uint8_t* outLimit) {
  const uint8_t* in = at.in;
  uint8_t* out = at.out;
  while (in < inLimit && out < outLimit) {
    if (in[0] != in[1]) {
      // Literals up to the first byte equal to its successor, sixteen at a time.
      uint32_t equal;
      for (;;) {
        const __m128i here = Load16(in);
        equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, Load16(in + 1))));
        Store16(out, here);
        if (equal != 0) break;
        in += 16;
        out += 16;
        if (in >= inLimit || out >= outLimit) return {in, out};
      }
      const auto literals = static_cast<unsigned>(__builtin_ctz(equal));
      in += literals;
      out += literals;
    }
    // A run: in[0] == in[1], in[2] copies.
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(in[0]));
    const unsigned n = in[2];
    for (unsigned i = 0; i < 64; i += 16) Store16(out + i, pattern);
    if (n > 64) {
      for (unsigned i = 64; i < 256; i += 16) Store16(out + i, pattern);
    }
    out += n;
    in += 3;
  }
  return {in, out};
}

}  // namespace qtl
