// The kernel of the WebAssembly build with SIMD: the SSE2 kernel's rounds in
// wasm's 128-bit vectors, sixteen bytes of literals at a time and runs as
// 64-byte pattern stores (256 bytes for a longer run). Built only into the
// module that is loaded where the engine validates SIMD (web/qtlimp.js).
#include <wasm_simd128.h>

#include "format/run_length_kernel.h"

namespace qtl {

TKernelPosition DecodeUnitsWasmSimd(TKernelPosition at, const uint8_t* inLimit, uint8_t* outLimit) {
  const uint8_t* in = at.in;
  uint8_t* out = at.out;
  while (in < inLimit && out < outLimit) {
    if (in[0] != in[1]) {
      // Literals up to the first byte equal to its successor, sixteen at a time.
      uint32_t equal;
      for (;;) {
        const v128_t here = wasm_v128_load(in);
        equal = wasm_i8x16_bitmask(wasm_i8x16_eq(here, wasm_v128_load(in + 1)));
        wasm_v128_store(out, here);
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
    const v128_t pattern = wasm_i8x16_splat(static_cast<int8_t>(in[0]));
    const unsigned n = in[2];
    for (unsigned i = 0; i < 64; i += 16) wasm_v128_store(out + i, pattern);
    if (n > 64) {
      for (unsigned i = 64; i < 256; i += 16) wasm_v128_store(out + i, pattern);
    }
    out += n;
    in += 3;
  }
  return {in, out};
}

}  // namespace qtl
