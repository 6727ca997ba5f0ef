// The decoder's kernels that this processor can run, and the coded streams
// that hold them to the same results: shared by the native tests and the
// Windows test program, which runs them with each width's own kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <vector>

#include "format/run_length_kernel.h"

namespace qtl::testing {

using TBytes = std::vector<uint8_t>;

struct TKernel {
  const char* name;
  TRunLengthKernel kernel;
};

inline void PrintTo(const TKernel& kernel, std::ostream* os) {
  *os << kernel.name;
}

// The kernels this processor can run, the portable one first.
inline std::vector<TKernel> Kernels() {
  std::vector<TKernel> kernels = {{"Portable", DecodeUnitsPortable}};
#if defined(QTL_HAS_SSE2_KERNEL)
  kernels.push_back({"Sse2", DecodeUnitsSse2});
  if (ProcessorHasAvx2()) kernels.push_back({"Avx2", DecodeUnitsAvx2});
#endif
  return kernels;
}

// The pieces the streams are made of.
inline void Literals(TBytes& s, size_t n, std::mt19937& random) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t v;
    do {
      v = static_cast<uint8_t>(random());
    } while (!s.empty() && v == s.back());
    s.push_back(v);
  }
}
inline void Run(TBytes& s, uint8_t count, std::mt19937& random) {
  uint8_t v;
  do {
    v = static_cast<uint8_t>(random());
  } while (!s.empty() && v == s.back());
  s.insert(s.end(), {v, v, count});
}

// A stream that keeps the kernels busy for most of its length: literal
// stretches of every length around their word widths, runs of every length
// around their store widths, and bytes of a tiny alphabet (runs of odd
// counts, literals that equal the run after them).
inline TBytes MixedStream(uint32_t seed, size_t units) {
  std::mt19937 random(seed);
  TBytes s;
  const size_t stretches[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65, 100};
  const uint8_t runs[] = {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 254, 255};
  for (size_t u = 0; u < units; ++u) {
    switch (random() % 4) {
      case 0:
        Literals(s, stretches[random() % std::size(stretches)], random);
        break;
      case 1:
        Run(s, runs[random() % std::size(runs)], random);
        break;
      case 2:
        for (int i = 0; i < 12; ++i) s.push_back(static_cast<uint8_t>(random() % 3));
        break;
      default:
        Literals(s, 1, random);
        Run(s, static_cast<uint8_t>(random() % 9), random);
        break;
    }
  }
  return s;
}

// A stream long enough for the kernels that work a block at a time, made of
// segments that steer them each way: runs after runs, literals and runs in
// turn, a two-value alphabet (runs whose count equals the byte after them,
// literals that equal the run after them), long stretches and long runs; it
// begins with `lead` literals, so that the blocks fall on every offset.
inline TBytes BlockStream(uint32_t seed, size_t lead, size_t segments) {
  std::mt19937 random(seed);
  TBytes s;
  Literals(s, lead, random);
  for (size_t i = 0; i < segments; ++i) {
    const size_t length = 1 + random() % 40;
    switch (random() % 5) {
      case 0:
        for (size_t j = 0; j < length; ++j) Run(s, static_cast<uint8_t>(random() % 5), random);
        break;
      case 1:
        for (size_t j = 0; j < length; ++j) {
          Literals(s, 1 + random() % 3, random);
          Run(s, static_cast<uint8_t>(random() % 40), random);
        }
        break;
      case 2:
        for (size_t j = 0; j < 4 * length; ++j) s.push_back(static_cast<uint8_t>(random() % 2));
        break;
      case 3:
        Literals(s, 3 * length, random);
        break;
      default:
        Run(s, static_cast<uint8_t>(230 + random() % 26), random);
        break;
    }
  }
  return s;
}

}  // namespace qtl::testing
