// The one place where the decoder's kernel is chosen.
#include "format/run_length_kernel.h"

#if defined(__i386__)
#include <cpuid.h>
#endif

namespace qtl {

#if defined(__i386__)

namespace {

// Written once by ChooseRunLengthKernel while the module attaches to the
// process, before any thread can decode; only read after that.
TRunLengthKernel chosenKernel = DecodeUnitsPortable;

bool HasSse2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}

}  // namespace

void ChooseRunLengthKernel() {
  chosenKernel = HasSse2() ? DecodeUnitsSse2 : DecodeUnitsPortable;
}

TRunLengthKernel ChosenRunLengthKernel() {
  return chosenKernel;
}

#else

// Nothing to ask: x86-64 always has SSE2, and other processors take the
// portable kernel until one of their own is added here.
void ChooseRunLengthKernel() {}

TRunLengthKernel ChosenRunLengthKernel() {
#if defined(QTL_HAS_SSE2_KERNEL)
  return DecodeUnitsSse2;
#else
  return DecodeUnitsPortable;
#endif
}

#endif

}  // namespace qtl
