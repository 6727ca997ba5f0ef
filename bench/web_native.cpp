// The native side of the web module's benchmark (bench/web_run.sh): writes
// each benchmark picture as a coded QTL file into a folder and times the
// portable kernel on its coded stream from memory into a reused block, as
// qtl_bench_kernels does. Prints one line a picture: its name and the
// median in milliseconds.
//
//   qtl_bench_web_native FOLDER [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/shapes.h"
#include "format/run_length.h"
#include "io/stream.h"
#include "writer/qtl_writer.h"

namespace qtl::bench {
namespace {

using TClock = std::chrono::steady_clock;

int Run(const std::string& folder, int rounds) {
  std::vector<uint8_t> block(kPixelBytes);
  for (const TShape shape : kShapes) {
    const std::vector<uint8_t> pixels = MakePixels(shape);
    const std::vector<uint8_t> file = MakeQtlFile(pixels, true);
    const std::string path = folder + "/" + ShapeName(shape) + ".qtl";
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool written =
        out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (out == nullptr || std::fclose(out) != 0 || !written) {
      std::fprintf(stderr, "qtl_bench_web_native: %s: the file could not be written\n",
                   path.c_str());
      return 1;
    }
    std::vector<uint8_t> code = writer::EncodeRunLength(pixels.data(), pixels.size());
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
      TBufferStream source(code.data(), static_cast<TStreamOffset>(code.size()));
      const TClock::time_point start = TClock::now();
      const TOutcome outcome = DecodeRunLengthWith(DecodeUnitsPortable, source, block.data(),
                                                   static_cast<int32_t>(kPixelBytes), nullptr, 0);
      times.push_back(std::chrono::duration<double>(TClock::now() - start).count());
      if (!outcome.Ok() || (round == 0 && block != pixels)) {
        std::fprintf(stderr, "qtl_bench_web_native: %s does not decode\n", ShapeName(shape));
        return 1;
      }
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %.3f\n", ShapeName(shape), 1000 * times[times.size() / 2]);
  }
  return 0;
}

}  // namespace
}  // namespace qtl::bench

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: qtl_bench_web_native FOLDER [ROUNDS]\n");
    return 2;
  }
  return qtl::bench::Run(argv[1], argc == 3 ? std::atoi(argv[2]) : 15);
}
