// The one place where the decoder's kernel is chosen.
//
// On x86 the processor is asked once, while the module is loaded (the
// run-time initialises this file's constant before the module's entry point
// and any export can run, in every module the core is linked into), and the
// answer never changes after. A WebAssembly module built with SIMD has its
// own kernel, as only engines with SIMD load it. Elsewhere there is nothing to ask: those
// builds take the portable kernel, with no initialiser at all (a module
// without a C run-time, as on ARM64, runs none).
#include "format/run_length_kernel.h"

#if defined(QTL_HAS_SSE2_KERNEL)
#include <cpuid.h>
#endif

namespace qtl {

#if defined(QTL_HAS_SSE2_KERNEL)

namespace {

struct TProcessor {
  bool sse2 = false;
  bool avx2 = false;  // with BMI1 and BMI2, and a system that keeps the 256-bit registers
};

TProcessor AskProcessor() {
  TProcessor processor;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return processor;
  processor.sse2 = (edx & bit_SSE2) != 0;
  const bool avx = (ecx & bit_AVX) != 0 && (ecx & bit_OSXSAVE) != 0;
  if (!avx) return processor;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  const bool systemKeepsYmm = (low & 0x6) == 0x6;  // the SSE and AVX state
  if (!systemKeepsYmm || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return processor;
  processor.avx2 = (ebx & bit_AVX2) != 0 && (ebx & bit_BMI) != 0 && (ebx & bit_BMI2) != 0;
  return processor;
}

TRunLengthKernel PickKernel() {
  const TProcessor processor = AskProcessor();
  if (processor.avx2 && processor.sse2) return DecodeUnitsAvx2;
  if (processor.sse2) return DecodeUnitsSse2;
  return DecodeUnitsPortable;
}

const TRunLengthKernel chosenKernel = PickKernel();

}  // namespace

TRunLengthKernel ChosenRunLengthKernel() {
  return chosenKernel;
}

bool ProcessorHasAvx2() {
  return AskProcessor().avx2;
}

#elif defined(QTL_HAS_WASM_SIMD_KERNEL)

// Only engines that validate SIMD load a module built with it.
TRunLengthKernel ChosenRunLengthKernel() {
  return DecodeUnitsWasmSimd;
}

#else

TRunLengthKernel ChosenRunLengthKernel() {
  return DecodeUnitsPortable;
}

#endif

}  // namespace qtl
