// The Qt image plug-in against GetPicture on the 4096 x 4096 pictures of the
// family (bench/shapes.h), the sprite sheets among them:
// QImageReader::read of a whole file held in a QBuffer, each iteration
// followed, outside its timing, by one GetPicture call from memory with a null
// callback on the same bytes, so that both are sampled across the whole run
// on the same machine; and the same from the file, beside GetPicture from the
// file. Ratios divide the reader's median time by the median of GetPicture's
// samples taken beside it (a second column does the same with the 10th
// percentiles); the target is held on the rows from memory. Built once for
// each Qt whose module was built (qtl_bench_qt6, qtl_bench_qt5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/shapes.h"
#include "io/local_heap.h"
#include "plugin/susie.h"

namespace qtl::bench {
namespace {

using TClock = std::chrono::steady_clock;

struct TInput {
  TShape shape;
  std::vector<uint8_t> pixels;  // bottom row first
  QByteArray file;
  std::string path;
};

std::vector<TInput>& Inputs() {
  static std::vector<TInput> inputs;
  return inputs;
}

std::string& Directory() {
  static std::string directory;
  return directory;
}

bool PrepareInputs() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qtl-bench-qt-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  Directory() = pattern;
  for (TShape shape : kShapes) {
    TInput input;
    input.shape = shape;
    input.pixels = MakePixels(shape);
    const std::vector<uint8_t> file = MakeQtlFile(input.pixels, true);
    input.file = QByteArray(reinterpret_cast<const char*>(file.data()), int(file.size()));
    input.path = Directory() + "/" + ShapeName(shape) + ".qtl";
    FILE* out = std::fopen(input.path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) return false;
    Inputs().push_back(std::move(input));
  }
  return true;
}

void RemoveInputs() {
  for (const TInput& input : Inputs()) std::remove(input.path.c_str());
  if (!Directory().empty()) rmdir(Directory().c_str());
}

// --- Samples -------------------------------------------------------------------

std::map<std::string, std::vector<double>>& Samples() {
  static std::map<std::string, std::vector<double>> samples;
  return samples;
}

double Since(TClock::time_point start) {
  return std::chrono::duration<double, std::nano>(TClock::now() - start).count();
}

double Quantile(const std::string& name, double q) {
  const auto found = Samples().find(name);
  if (found == Samples().end() || found->second.empty()) return 0;
  std::vector<double> v = found->second;
  const auto at = v.begin() + static_cast<ptrdiff_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

double Ratio(const std::string& name, const std::string& against, double q = 0.5) {
  const double d = Quantile(against, q);
  return d > 0 ? Quantile(name, q) / d : 0;
}

// --- The operations measured ---------------------------------------------------

// One GetPicture call with a null callback, from memory or from the file, its
// blocks freed as a host frees them.
bool CallGetPicture(const TInput& input, bool fromFile) {
  THLocal info = nullptr;
  THLocal bits = nullptr;
  const int result =
      fromFile ? GetPicture(input.path.c_str(), 0, kSourceFile, &info, &bits, nullptr, 0)
               : GetPicture(input.file.constData(), static_cast<TLongPtr>(input.file.size()),
                            kSourceMemory, &info, &bits, nullptr, 0);
  if (result != 0) return false;
  benchmark::DoNotOptimize(bits);
  heap::Free(info);
  heap::Free(bits);
  return true;
}

enum class TDevice { Buffer, File };

QImage ReadImage(const TInput& input, TDevice device) {
  if (device == TDevice::File) {
    QImageReader reader(QString::fromStdString(input.path), "qtl");
    return reader.read();
  }
  QBuffer buffer;
  buffer.setData(input.file);  // shared, not copied
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "qtl");
  return reader.read();
}

// The image holds the pixels, top-down, and 256 colours.
bool SameAsThePixels(const QImage& image, const TInput& input) {
  if (image.format() != QImage::Format_Indexed8 || image.width() != kSide ||
      image.height() != kSide || image.colorCount() != 256) {
    return false;
  }
  for (int y = 0; y < kSide; ++y) {
    const uint8_t* row = input.pixels.data() + size_t(kSide - 1 - y) * size_t(kSide);
    if (std::memcmp(image.constScanLine(y), row, size_t(kSide)) != 0) return false;
  }
  return true;
}

std::string ReaderName(const TInput& input, TDevice device) {
  return std::string("QImageReader/") + (device == TDevice::Buffer ? "buffer/" : "file/") +
         ShapeName(input.shape);
}
std::string BesideName(const TInput& input, TDevice device) {
  return std::string("GetPicture/") + (device == TDevice::Buffer ? "memory/null/" : "file/null/") +
         ShapeName(input.shape);
}

void BenchRead(benchmark::State& state, const TInput* input, TDevice device) {
  const std::string name = ReaderName(*input, device);
  const std::string beside = BesideName(*input, device);
  for (auto _ : state) {
    const auto start = TClock::now();
    const QImage image = ReadImage(*input, device);
    const bool read = !image.isNull();
    Samples()[name].push_back(Since(start));
    state.PauseTiming();
    const auto besideStart = TClock::now();
    const bool called = CallGetPicture(*input, device == TDevice::File);
    Samples()[beside].push_back(Since(besideStart));
    state.ResumeTiming();
    if (!read || !called) {
      state.SkipWithError("a read failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kPixelBytes));
  state.counters["x_GetPicture"] = Ratio(name, beside);
}

void PrintSummary() {
  std::printf(
      "\nSummary, %d x %d pixels: QImageReader::read against GetPicture from the same source\n"
      "with a null callback (medians of every timed iteration, and 10th percentiles)\n",
      kSide, kSide);
  for (TDevice device : {TDevice::Buffer, TDevice::File}) {
    for (const TInput& input : Inputs()) {
      const std::string name = ReaderName(input, device);
      const std::string beside = BesideName(input, device);
      if (Quantile(name, 0.5) <= 0) continue;
      const double ratio = Ratio(name, beside);
      std::printf("  %-30s %8.3f ms  GetPicture %8.3f ms  %5.2f x (p10 %5.2f)", name.c_str(),
                  Quantile(name, 0.5) / 1e6, Quantile(beside, 0.5) / 1e6, ratio,
                  Ratio(name, beside, 0.1));
      if (device == TDevice::Buffer) std::printf("  <= 1.3 %s", ratio <= 1.3 ? "met" : "MISSED");
      std::printf("\n");
    }
  }
}

}  // namespace
}  // namespace qtl::bench

int main(int argc, char** argv) {
  using namespace qtl::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QCoreApplication application(argc, argv);
  QCoreApplication::addLibraryPath(QStringLiteral(QTL_QT_PLUGIN_PATH));
  if (!PrepareInputs()) {
    std::fprintf(stderr, "cannot write the pictures to a temporary directory\n");
    RemoveInputs();
    return 1;
  }
  bool verified = true;
  for (const TInput& input : Inputs()) {
    for (TDevice device : {TDevice::Buffer, TDevice::File}) {
      if (!SameAsThePixels(ReadImage(input, device), input) ||
          !CallGetPicture(input, device == TDevice::File)) {
        std::fprintf(stderr, "check failed: %s\n", ReaderName(input, device).c_str());
        verified = false;
      }
    }
  }
  if (verified) {
    for (TDevice device : {TDevice::Buffer, TDevice::File}) {
      for (const TInput& input : Inputs()) {
        benchmark::RegisterBenchmark(ReaderName(input, device).c_str(), BenchRead, &input, device)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
  }
  RemoveInputs();
  benchmark::Shutdown();
  return verified ? 0 : 1;
}
