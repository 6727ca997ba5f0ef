// The inner loop of the run-length decoder, for a stretch of the stream where
// nothing needs a bound test: whole units while at least kKernelInSlack bytes
// of the stream and kKernelOutSlack bytes of room lie ahead. One portable
// kernel and one per instruction set; ChosenRunLengthKernel gives the one
// picked for this processor, once, while the module is loaded.
//
// Each kernel decodes exactly as the portable one does, though the limits may
// stop them after different units (each works in rounds of its own width);
// the decoder finishes the stream from wherever a kernel stopped. A kernel may
// store scratch bytes ahead of the units decoded (never past outLimit +
// kKernelOutSlack), which the units that follow overwrite.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtl {

// Where the next unit starts, and where its bytes go.
struct TKernelPosition {
  const uint8_t* in;
  uint8_t* out;
};

// A kernel reads at most this far past inLimit (a unit begun below it looks
// at up to 31 literals and the three bytes of the run after them)...
inline constexpr ptrdiff_t kKernelInSlack = 64;
// ... and writes at most this far past outLimit: a unit begun below it
// stores 256 bytes at most, after up to 31 literals.
inline constexpr ptrdiff_t kKernelOutSlack = 320;

// Decodes whole units from `at` on, starting one while at.in < inLimit and
// at.out < outLimit, and returns the position after the last one. (A kernel
// that looks at a stretch of literals a vector at a time tests the limits
// once per vector: it may take up to 31 literals past either, within the
// slack.)
using TRunLengthKernel = TKernelPosition (*)(TKernelPosition at, const uint8_t* inLimit,
                                             uint8_t* outLimit);

// Plain C++ on machine words: for every processor.
TKernelPosition DecodeUnitsPortable(TKernelPosition at, const uint8_t* inLimit, uint8_t* outLimit);

#if defined(__i386__) || defined(__x86_64__)
#define QTL_HAS_SSE2_KERNEL 1
// Sixteen bytes at a time with SSE2; on i686 only where the processor has it.
TKernelPosition DecodeUnitsSse2(TKernelPosition at, const uint8_t* inLimit, uint8_t* outLimit);
// A machine word's width of the stream at a time, with AVX2 (and BMI1, BMI2),
// where the processor and the system have it.
TKernelPosition DecodeUnitsAvx2(TKernelPosition at, const uint8_t* inLimit, uint8_t* outLimit);
// Whether DecodeUnitsAvx2 may run here.
bool ProcessorHasAvx2();
#endif

#if defined(__wasm_simd128__)
#define QTL_HAS_WASM_SIMD_KERNEL 1
// Sixteen bytes at a time with wasm's SIMD: the kernel of a module built with it.
TKernelPosition DecodeUnitsWasmSimd(TKernelPosition at, const uint8_t* inLimit, uint8_t* outLimit);
#endif

// The kernel for this processor: on x86 the best of AVX2, SSE2 and the
// portable kernel that it has, asked once while the module is loaded (i686
// processors without SSE2 take the portable one); in a WebAssembly module
// built with SIMD its SIMD kernel; the portable kernel elsewhere.
TRunLengthKernel ChosenRunLengthKernel();

}  // namespace qtl
