// Writes one of the benchmark pictures as a coded QTL file, for measuring
// the tools on it:  qtl_bench_picture one_colour|sprite|literals OUT.qtl
#include <cstdio>
#include <cstring>

#include "bench/shapes.h"

int main(int argc, char** argv) {
  if (argc == 3) {
    for (const qtl::bench::TShape shape : qtl::bench::kShapes) {
      if (std::strcmp(argv[1], qtl::bench::ShapeName(shape)) != 0) continue;
      const std::vector<uint8_t> file =
          qtl::bench::MakeQtlFile(qtl::bench::MakePixels(shape), true);
      FILE* out = std::fopen(argv[2], "wb");
      const bool written =
          out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
      if (out != nullptr && std::fclose(out) == 0 && written) return 0;
      std::fprintf(stderr, "qtl_bench_picture: %s: the file could not be written\n", argv[2]);
      return 1;
    }
  }
  std::fprintf(stderr, "usage: qtl_bench_picture one_colour|sprite|literals OUT.qtl\n");
  return 2;
}
