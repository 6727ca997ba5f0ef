// Timings of the decoder, the bitmap builder and GetPicture on 4096 x 4096
// pictures, each set against the floor: allocating a zero-filled block of the
// picture's size through the local-heap layer, locking it, copying the pixels
// into it, unlocking and freeing it. Nothing that hands a picture over in such
// a block can be faster than that, so the ratios say what the decoding adds.
//
// Every iteration of a case is followed by one floor operation, outside the
// case's timing, so that floor samples are spread over the whole run and see
// the same machine as the cases do. Ratios divide a case's median time by the
// median of all floor samples; a second column does the same with the 10th
// percentiles, which a busy machine disturbs less (it only ever adds time).
// The summary at the end is made from these samples; the "floor" case at the
// start gives the floor's own figures in the table of the benchmark library.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/shapes.h"
#include "format/bitmap_builder.h"
#include "format/run_length.h"
#include "io/local_heap.h"
#include "io/stream.h"
#include "plugin/susie.h"
#include "writer/qtl_writer.h"

namespace qtl::bench {
namespace {

using TClock = std::chrono::steady_clock;

// --- Inputs --------------------------------------------------------------------

struct TShapeInput {
  TShape shape;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> code;       // the coded stream alone
  std::vector<uint8_t> codedFile;  // a whole QTL file with the coded stream
  TCodeStats stats;
  std::string codePath;  // the coded stream alone, for the decoder's file source
  std::string codedFilePath;
};

struct TInputs {
  std::string directory;
  std::vector<TShapeInput> shapes;
  std::vector<uint8_t> rawFile;  // the sprite picture, raw
  std::string rawFilePath;

  const TShapeInput& Of(TShape shape) const {
    for (const auto& input : shapes) {
      if (input.shape == shape) return input;
    }
    std::abort();
  }
};

TInputs& Inputs() {
  static TInputs inputs;
  return inputs;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

bool PrepareInputs() {
  TInputs& in = Inputs();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qtl-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  in.directory = pattern;
  for (TShape shape : kShapes) {
    TShapeInput input;
    input.shape = shape;
    input.pixels = MakePixels(shape);
    input.code = writer::EncodeRunLength(input.pixels.data(), input.pixels.size());
    input.codedFile = MakeQtlFile(input.pixels, true);
    input.stats = CountUnits(input.code, input.pixels.size());
    input.codePath = in.directory + "/" + ShapeName(shape) + ".rl";
    input.codedFilePath = in.directory + "/" + ShapeName(shape) + ".qtl";
    if (!WriteFile(input.codePath, input.code) ||
        !WriteFile(input.codedFilePath, input.codedFile)) {
      return false;
    }
    in.shapes.push_back(std::move(input));
  }
  in.rawFile = MakeQtlFile(in.Of(TShape::Sprite).pixels, false);
  in.rawFilePath = in.directory + "/sprite_raw.qtl";
  return WriteFile(in.rawFilePath, in.rawFile);
}

void RemoveInputs() {
  TInputs& in = Inputs();
  for (const auto& input : in.shapes) {
    std::remove(input.codePath.c_str());
    std::remove(input.codedFilePath.c_str());
  }
  std::remove(in.rawFilePath.c_str());
  if (!in.directory.empty()) rmdir(in.directory.c_str());
}

// --- Samples -------------------------------------------------------------------

// Nanoseconds of every timed iteration, by case name.
std::map<std::string, std::vector<double>>& Samples() {
  static std::map<std::string, std::vector<double>> samples;
  return samples;
}

double Since(TClock::time_point start) {
  return std::chrono::duration<double, std::nano>(TClock::now() - start).count();
}

// The q-quantile (0 <= q <= 1) of a case's samples, or 0 when it did not run.
double Quantile(const std::string& name, double q) {
  const auto found = Samples().find(name);
  if (found == Samples().end() || found->second.empty()) return 0;
  std::vector<double> v = found->second;
  const auto at = v.begin() + static_cast<ptrdiff_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

// The median time of a case in nanoseconds, or 0 when it did not run.
double Median(const std::string& name) {
  return Quantile(name, 0.5);
}

// A case against another (the floor by default), by medians or by 10th percentiles.
double Ratio(const std::string& name, const std::string& against, double q = 0.5) {
  const double d = Quantile(against, q);
  return d > 0 ? Quantile(name, q) / d : 0;
}

// --- The operations measured ---------------------------------------------------

int QTL_STDCALL CountCall(int /*num*/, int /*denom*/, TLongPtr data) {
  ++*reinterpret_cast<uint64_t*>(data);
  return 0;
}

enum class TSource { Memory, File };

const char* SourceName(TSource source) {
  return source == TSource::Memory ? "memory" : "file";
}

// The floor: a zero-filled block from the local-heap layer, locked, filled by
// one copy, unlocked and freed.
bool CopyIntoBlock(const std::vector<uint8_t>& pixels) {
  const THLocal block = heap::AllocMoveable(static_cast<uint32_t>(pixels.size()));
  if (heap::Flags(block) == heap::kInvalidHandle) return false;
  auto* address = static_cast<uint8_t*>(heap::Lock(block));
  if (address == nullptr) return false;
  std::memcpy(address, pixels.data(), pixels.size());
  benchmark::DoNotOptimize(address);
  benchmark::ClobberMemory();
  heap::Unlock(block);
  heap::Free(block);
  return true;
}

// The decoder into a block taken and given back as the builder does. When
// `check` is given, the block's bytes are compared with it before the block
// is freed.
bool DecodeIntoBlock(const TShapeInput& input, TSource source, ProgressCallback callback,
                     uint64_t* calls, const std::vector<uint8_t>* check = nullptr) {
  const auto count = static_cast<int32_t>(input.pixels.size());
  const THLocal block = heap::AllocMoveable(static_cast<uint32_t>(count));
  if (heap::Flags(block) == heap::kInvalidHandle) return false;
  auto* pixels = static_cast<uint8_t*>(heap::Lock(block));
  if (pixels == nullptr) return false;
  const TLongPtr userValue = reinterpret_cast<TLongPtr>(calls);
  TOutcome outcome = TResultCode::InternalError;
  if (source == TSource::Memory) {
    TBufferStream stream(const_cast<uint8_t*>(input.code.data()),
                         static_cast<int32_t>(input.code.size()));
    outcome = DecodeRunLength(stream, pixels, count, callback, userValue);
  } else {
    TFileStream stream;
    outcome = stream.Open(input.codePath.c_str());
    if (outcome.Ok()) outcome = DecodeRunLength(stream, pixels, count, callback, userValue);
  }
  benchmark::DoNotOptimize(pixels);
  benchmark::ClobberMemory();
  const bool same = check == nullptr || std::memcmp(pixels, check->data(), check->size()) == 0;
  heap::Unlock(block);
  heap::Free(block);
  return outcome.Ok() && same;
}

// The builder over a whole file in memory, as GetPicture runs it.
bool BuildFromMemory(const std::vector<uint8_t>& file,
                     const std::vector<uint8_t>* check = nullptr) {
  TBufferStream stream(const_cast<uint8_t*>(file.data()), static_cast<int32_t>(file.size()));
  THandleOut info;
  THandleOut bits;
  const TOutcome outcome = LoadQtlBitmap(stream, info, bits, nullptr, 0);
  bool same = true;
  if (check != nullptr && outcome.Ok()) {
    const void* pixels = heap::Lock(bits.handle);
    same = pixels != nullptr && std::memcmp(pixels, check->data(), check->size()) == 0;
    heap::Unlock(bits.handle);
  }
  if (info.stored) heap::Free(info.handle);
  if (bits.stored) heap::Free(bits.handle);
  return outcome.Ok() && same;
}

// One GetPicture call, its blocks freed as a host would free them.
bool CallGetPicture(const std::vector<uint8_t>& file, const std::string& path, TSource source,
                    ProgressCallback callback, uint64_t* calls,
                    const std::vector<uint8_t>* check = nullptr) {
  THLocal info = nullptr;
  THLocal bits = nullptr;
  const int result = source == TSource::Memory
                         ? GetPicture(reinterpret_cast<const char*>(file.data()),
                                      static_cast<TLongPtr>(file.size()), kSourceMemory, &info,
                                      &bits, callback, reinterpret_cast<TLongPtr>(calls))
                         : GetPicture(path.c_str(), 0, kSourceFile, &info, &bits, callback,
                                      reinterpret_cast<TLongPtr>(calls));
  bool same = true;
  if (check != nullptr && result == 0) {
    const void* pixels = heap::Lock(bits);
    same = pixels != nullptr && std::memcmp(pixels, check->data(), check->size()) == 0;
    heap::Unlock(bits);
  }
  if (result == 0) {
    heap::Free(info);
    heap::Free(bits);
  }
  return result == 0 && same;
}

// --- Case names ----------------------------------------------------------------

const std::string kFloor = "floor";

std::string DecodeName(TShape shape, TSource source, bool counting) {
  return std::string("decode/") + SourceName(source) + "/" + (counting ? "counting/" : "null/") +
         ShapeName(shape);
}
const std::string kBuildRaw = "build_raw/memory/null/sprite";
std::string PictureName(const char* shape, TSource source, bool counting) {
  return std::string("GetPicture/") + SourceName(source) + "/" +
         (counting ? "counting/" : "null/") + shape;
}
const char* const kRawSprite = "sprite_raw";

// --- Benchmarks ----------------------------------------------------------------

// Runs `once` (false: it failed) as the case `name`, each iteration followed
// by a floor operation outside the timing, and publishes output bytes per
// second and the ratio to the floor.
template <typename TOnce>
void RunPaired(benchmark::State& state, const std::string& name, TOnce once) {
  const auto& floorPixels = Inputs().Of(TShape::Sprite).pixels;
  auto& caseTimes = Samples()[name];
  auto& floorTimes = Samples()[kFloor];
  for (auto _ : state) {
    const auto start = TClock::now();
    if (!once()) {
      state.SkipWithError("the case failed");
      break;
    }
    caseTimes.push_back(Since(start));
    state.PauseTiming();
    const auto floorStart = TClock::now();
    const bool floorOk = CopyIntoBlock(floorPixels);
    floorTimes.push_back(Since(floorStart));
    state.ResumeTiming();
    if (!floorOk) {
      state.SkipWithError("the floor's allocation failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kPixelBytes));
  state.counters["x_floor"] = Ratio(name, kFloor);
}

void PublishCalls(benchmark::State& state, const std::string& name, const std::string& nullName,
                  uint64_t callsPerCall) {
  const double calls = static_cast<double>(callsPerCall);
  state.counters["calls"] = calls;
  state.counters["ns_per_call"] = Median(name) / calls;
  if (Median(nullName) > 0) {
    state.counters["extra_ns_per_call"] = (Median(name) - Median(nullName)) / calls;
  }
}

void BenchFloor(benchmark::State& state) {
  const auto& pixels = Inputs().Of(TShape::Sprite).pixels;
  for (auto _ : state) {
    const auto start = TClock::now();
    if (!CopyIntoBlock(pixels)) {
      state.SkipWithError("allocation failed");
      break;
    }
    Samples()[kFloor].push_back(Since(start));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kPixelBytes));
}

void BenchDecode(benchmark::State& state, TShape shape, TSource source, bool counting) {
  const TShapeInput& input = Inputs().Of(shape);
  const std::string name = DecodeName(shape, source, counting);
  uint64_t calls = 0;
  RunPaired(state, name, [&] {
    calls = 0;
    return DecodeIntoBlock(input, source, counting ? CountCall : nullptr, &calls);
  });
  if (source == TSource::File) {
    state.counters["x_memory"] = Ratio(name, DecodeName(shape, TSource::Memory, counting));
  }
  if (counting) PublishCalls(state, name, DecodeName(shape, source, false), calls);
}

void BenchBuildRaw(benchmark::State& state) {
  const auto& file = Inputs().rawFile;
  RunPaired(state, kBuildRaw, [&] { return BuildFromMemory(file); });
}

void BenchGetPicture(benchmark::State& state, const char* shapeName,
                     const std::vector<uint8_t>* file, const std::string* path, TSource source,
                     bool counting) {
  const std::string name = PictureName(shapeName, source, counting);
  uint64_t calls = 0;
  RunPaired(state, name, [&] {
    calls = 0;
    return CallGetPicture(*file, *path, source, counting ? CountCall : nullptr, &calls);
  });
  if (source == TSource::File) {
    state.counters["x_memory"] = Ratio(name, PictureName(shapeName, TSource::Memory, counting));
  }
  if (counting) PublishCalls(state, name, PictureName(shapeName, source, false), calls);
}

// --- Checks before timing ------------------------------------------------------

bool VerifyAll() {
  bool ok = true;
  auto check = [&](bool passed, const std::string& what) {
    if (!passed) std::fprintf(stderr, "check failed: %s\n", what.c_str());
    ok = ok && passed;
  };
  const TInputs& in = Inputs();
  for (const auto& input : in.shapes) {
    for (TSource source : {TSource::Memory, TSource::File}) {
      uint64_t calls = 0;
      check(DecodeIntoBlock(input, source, nullptr, &calls, &input.pixels) && calls == 0,
            DecodeName(input.shape, source, false));
      check(DecodeIntoBlock(input, source, CountCall, &calls, &input.pixels) &&
                calls == input.stats.Units() + 1,
            DecodeName(input.shape, source, true));
      check(CallGetPicture(input.codedFile, input.codedFilePath, source, nullptr, &calls,
                           &input.pixels),
            PictureName(ShapeName(input.shape), source, false));
    }
  }
  const auto& sprite = in.Of(TShape::Sprite).pixels;
  check(BuildFromMemory(in.rawFile, &sprite), kBuildRaw);
  for (TSource source : {TSource::Memory, TSource::File}) {
    check(CallGetPicture(in.rawFile, in.rawFilePath, source, nullptr, nullptr, &sprite),
          PictureName(kRawSprite, source, false));
  }
  return ok;
}

// --- Registration and the summary ----------------------------------------------

void RegisterAll() {
  auto setUp = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  // The floor alone first; every later case also runs it after each iteration.
  // Null-callback cases come before counting ones, memory before file, so that
  // the counters that compare them find their partners already measured.
  setUp(benchmark::RegisterBenchmark(kFloor.c_str(), BenchFloor));
  for (TSource source : {TSource::Memory, TSource::File}) {
    for (bool counting : {false, true}) {
      if (source == TSource::File && counting) continue;
      for (TShape shape : kShapes) {
        setUp(benchmark::RegisterBenchmark(DecodeName(shape, source, counting).c_str(), BenchDecode,
                                           shape, source, counting));
      }
    }
  }
  setUp(benchmark::RegisterBenchmark(kBuildRaw.c_str(), BenchBuildRaw));
  const TInputs& in = Inputs();
  for (bool counting : {false, true}) {
    for (TSource source : {TSource::Memory, TSource::File}) {
      setUp(benchmark::RegisterBenchmark(PictureName(kRawSprite, source, counting).c_str(),
                                         BenchGetPicture, kRawSprite, &in.rawFile, &in.rawFilePath,
                                         source, counting));
      for (const auto& input : in.shapes) {
        const char* shape = ShapeName(input.shape);
        setUp(benchmark::RegisterBenchmark(PictureName(shape, source, counting).c_str(),
                                           BenchGetPicture, shape, &input.codedFile,
                                           &input.codedFilePath, source, counting));
      }
    }
  }
}

double Target(TShape shape) {
  switch (shape) {
    case TShape::OneColour:
      return 1.2;
    case TShape::Sprite:
      return 3.0;
    case TShape::Literals:
      return 2.0;
    default:
      return IsSheet(shape) ? 2.0 : 0;
  }
}

// One line of the summary: the case's median time and output rate, and its
// ratio to `against` by medians and by 10th percentiles, with the target that
// the median ratio is held to (none when `target` is 0).
void Row(const std::string& name, const std::string& against, double target) {
  const double ns = Median(name);
  if (ns <= 0) return;  // filtered out
  const double ratio = Ratio(name, against);
  std::printf("  %-36s %8.3f ms %6.2f GB/s  %6.2f x %-6s (p10 %5.2f)", name.c_str(), ns / 1e6,
              static_cast<double>(kPixelBytes) / ns, ratio, against == kFloor ? "floor" : "memory",
              Ratio(name, against, 0.1));
  if (target > 0) std::printf("  <= %.1f %s", target, ratio <= target ? "met" : "MISSED");
  std::printf("\n");
}

void FloorRow(const std::string& name, double target) {
  Row(name, kFloor, target);
}

void CallsRow(const std::string& name, const std::string& nullName, size_t units) {
  const double calls = static_cast<double>(units + 1);
  if (Median(name) <= 0) return;
  std::printf("  %-34s %9.0f calls: %.2f ns per call in all, %.2f ns per call over null\n", "",
              calls, Median(name) / calls, (Median(name) - Median(nullName)) / calls);
}

void PrintSummary() {
  const TInputs& in = Inputs();
  std::printf(
      "\nSummary, %d x %d pixels (%zu output bytes): medians of every timed iteration,\n"
      "ratios by medians (and by 10th percentiles); the floor ran after every iteration\n",
      kSide, kSide, kPixelBytes);
  std::printf("  %-36s %8.3f ms %6.2f GB/s  %zu samples, p10 %.3f ms, p90 %.3f ms\n",
              kFloor.c_str(), Median(kFloor) / 1e6,
              static_cast<double>(kPixelBytes) / Median(kFloor), Samples()[kFloor].size(),
              Quantile(kFloor, 0.1) / 1e6, Quantile(kFloor, 0.9) / 1e6);

  std::printf("\nDecoder from memory, null callback:\n");
  for (TShape shape : kShapes) FloorRow(DecodeName(shape, TSource::Memory, false), Target(shape));
  FloorRow(kBuildRaw, 0);

  std::printf("\nDecoder from memory, counting callback:\n");
  for (TShape shape : kShapes) {
    FloorRow(DecodeName(shape, TSource::Memory, true), 0);
    CallsRow(DecodeName(shape, TSource::Memory, true), DecodeName(shape, TSource::Memory, false),
             in.Of(shape).stats.Units());
  }

  std::printf("\nDecoder from a file source, null callback:\n");
  for (TShape shape : kShapes) {
    const std::string name = DecodeName(shape, TSource::File, false);
    Row(name, DecodeName(shape, TSource::Memory, false), 1.2);
  }

  std::printf("\nGetPicture, null callback:\n");
  FloorRow(PictureName(kRawSprite, TSource::Memory, false), 1.1);
  FloorRow(PictureName(kRawSprite, TSource::File, false), 1.5);
  for (TShape shape : kShapes) {
    const std::string memory = PictureName(ShapeName(shape), TSource::Memory, false);
    const std::string file = PictureName(ShapeName(shape), TSource::File, false);
    FloorRow(memory, Target(shape));
    FloorRow(file, 0);
    Row(file, memory, 1.2);
  }

  std::printf("\nGetPicture from memory, counting callback:\n");
  FloorRow(PictureName(kRawSprite, TSource::Memory, true), 0);
  for (TShape shape : kShapes) {
    const std::string name = PictureName(ShapeName(shape), TSource::Memory, true);
    FloorRow(name, 0);
    CallsRow(name, PictureName(ShapeName(shape), TSource::Memory, false),
             in.Of(shape).stats.Units());
  }

  // The family at a glance: GetPicture against the floor, null and counting
  // callback, from memory and from a file, and file against memory.
  std::printf("\nGetPicture / floor (medians)   memory  m/count   file  f/count  file/memory\n");
  auto line = [](const char* label) {
    auto name = [&](TSource source, bool counting) { return PictureName(label, source, counting); };
    if (Median(name(TSource::Memory, false)) <= 0) return;
    std::printf("  %-28s %6.2f  %6.2f  %6.2f  %6.2f  %6.2f\n", label,
                Ratio(name(TSource::Memory, false), kFloor),
                Ratio(name(TSource::Memory, true), kFloor),
                Ratio(name(TSource::File, false), kFloor), Ratio(name(TSource::File, true), kFloor),
                Ratio(name(TSource::File, false), name(TSource::Memory, false)));
  };
  line(kRawSprite);
  for (TShape shape : kShapes) line(ShapeName(shape));
}

void PrintInputs() {
  std::printf("Pictures: %d x %d, 8 bits per pixel\n", kSide, kSide);
  for (const auto& input : Inputs().shapes) {
    std::printf("  %-10s coded stream %9zu bytes: %8zu runs, %8zu literals\n",
                ShapeName(input.shape), input.code.size(), input.stats.runs, input.stats.literals);
  }
  std::printf("  sprite raw: file of %zu bytes\n\n", Inputs().rawFile.size());
  std::fflush(stdout);
}

}  // namespace
}  // namespace qtl::bench

int main(int argc, char** argv) {
  using namespace qtl::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!PrepareInputs()) {
    std::fprintf(stderr, "cannot write the pictures to a temporary directory\n");
    RemoveInputs();
    return 1;
  }
  PrintInputs();
  const bool verified = VerifyAll();
  if (verified) {
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
  }
  RemoveInputs();
  benchmark::Shutdown();
  return verified ? 0 : 1;
}
