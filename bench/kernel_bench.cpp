// The decoder's kernels against each other: every kernel this processor can
// run decodes each benchmark picture's coded stream from memory into one
// block, reused, in turns (a round takes each kernel once, so that a busy
// machine disturbs them alike). The floor is one copy of the pixels into the
// same block. Prints medians, each kernel's time over the floor, and the
// chosen kernel's time over the SSE2 kernel's where both are there.
//
//   qtl_bench_kernels [ROUNDS]      (native, or the .exe under Wine)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/shapes.h"
#include "format/run_length.h"
#include "io/stream.h"
#include "tests/common/kernel_list.h"
#include "writer/qtl_writer.h"

namespace qtl::bench {
namespace {

using TClock = std::chrono::steady_clock;

using testing::Kernels;
using testing::TKernel;

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double Seconds(TClock::time_point from) {
  return std::chrono::duration<double>(TClock::now() - from).count();
}

// One decode; false when it does not give the pixels.
bool Decode(TRunLengthKernel kernel, std::vector<uint8_t>& code, std::vector<uint8_t>& block,
            double& seconds) {
  TBufferStream source(code.data(), static_cast<TStreamOffset>(code.size()));
  const TClock::time_point start = TClock::now();
  const TOutcome outcome = DecodeRunLengthWith(kernel, source, block.data(),
                                               static_cast<int32_t>(kPixelBytes), nullptr, 0);
  seconds = Seconds(start);
  return outcome.Ok();
}

int Run(int rounds) {
  const std::vector<TKernel> kernels = Kernels();
  const TRunLengthKernel chosen = ChosenRunLengthKernel();
  std::vector<uint8_t> block(kPixelBytes);
  std::printf(
      "Kernels decoding %d x %d pictures from memory into a reused block, %d rounds;\n"
      "medians in ms, and over the floor (one copy of the pixels into the block)\n\n",
      kSide, kSide, rounds);
  std::printf("%-14s %8s", "picture", "floor");
  for (const TKernel& k : kernels) std::printf(" %9s %6s", k.name, "x fl");
  std::printf("  chosen/sse2\n");
  bool exact = true;
  for (const TShape shape : kShapes) {
    const std::vector<uint8_t> pixels = MakePixels(shape);
    std::vector<uint8_t> code = writer::EncodeRunLength(pixels.data(), pixels.size());
    std::vector<double> floor;
    std::vector<std::vector<double>> times(kernels.size());
    for (int round = 0; round < rounds; ++round) {
      const TClock::time_point start = TClock::now();
      std::memcpy(block.data(), pixels.data(), kPixelBytes);
      floor.push_back(Seconds(start));
      for (size_t k = 0; k < kernels.size(); ++k) {
        double seconds = 0;
        const bool decoded = Decode(kernels[k].kernel, code, block, seconds);
        times[k].push_back(seconds);
        if (round == 0 && (!decoded || block != pixels)) {
          std::printf("%s: the %s kernel does not give the pixels\n", ShapeName(shape),
                      kernels[k].name);
          exact = false;
        }
      }
    }
    const double f = Median(floor);
    std::printf("%-14s %8.3f", ShapeName(shape), f * 1e3);
    double chosenTime = 0, sse2Time = 0;
    for (size_t k = 0; k < kernels.size(); ++k) {
      const double t = Median(times[k]);
      std::printf(" %9.3f %6.2f", t * 1e3, t / f);
      if (kernels[k].kernel == chosen) chosenTime = t;
#if defined(QTL_HAS_SSE2_KERNEL)
      if (kernels[k].kernel == DecodeUnitsSse2) sse2Time = t;
#endif
    }
    if (sse2Time > 0) std::printf("  %11.2f", chosenTime / sse2Time);
    std::printf("\n");
  }
  return exact ? 0 : 1;
}

}  // namespace
}  // namespace qtl::bench

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  return qtl::bench::Run(rounds > 0 ? rounds : 21);
}
