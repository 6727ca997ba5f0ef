// The decoder's kernels that this processor can run, named: for the tests,
// the fuzz target and the kernels' benchmark alike.
#pragma once

#include <ostream>
#include <vector>

#include "format/run_length_kernel.h"

namespace qtl::testing {

struct TKernel {
  const char* name;
  TRunLengthKernel kernel;
};

inline void PrintTo(const TKernel& kernel, std::ostream* os) {
  *os << kernel.name;
}

// The portable kernel first.
inline std::vector<TKernel> Kernels() {
  std::vector<TKernel> kernels = {{"Portable", DecodeUnitsPortable}};
#if defined(QTL_HAS_SSE2_KERNEL)
  kernels.push_back({"Sse2", DecodeUnitsSse2});
  if (ProcessorHasAvx2()) kernels.push_back({"Avx2", DecodeUnitsAvx2});
#endif
  return kernels;
}

}  // namespace qtl::testing
