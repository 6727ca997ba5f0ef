// Timings of the built plug-in module (qtlimp.spi), loaded the way a host loads it, on
// 4096 x 4096 pictures: GetPicture from memory (flag 1) and from a file
// (flag 0), set against the floor of the local heap: LocalAlloc of a moveable,
// zero-filled block of the picture's size, LocalLock, one copy of the pixels,
// LocalUnlock, LocalFree.
//
// The cases are run in rounds, each round running every case once, until at
// least 15 rounds and 10 seconds have passed (at most 200 rounds), after two
// warm-up rounds; so a machine that slows down or speeds up affects all cases
// alike. The table shows medians, and ratios by medians and by 10th
// percentiles (a busy machine only ever adds time, so the low percentile is
// the steadier figure). One more reference is timed beside the floor: reading
// a file of the picture's size with one ReadFile straight into such a block,
// which is the core of GetPicture on a raw file.
//
//   qtl_bench_win32.exe [path of the module]   (default: the built module beside the program)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/shapes.h"
#include "bench/timing_win32.h"
#include "plugin/susie.h"
#include "writer/qtl_writer.h"

namespace {

using namespace qtl::bench;
using TGetPicture = decltype(&GetPicture);

int __stdcall CountCall(int /*num*/, int /*denom*/, qtl::TLongPtr data) {
  ++*reinterpret_cast<unsigned long long*>(data);
  return 0;
}

bool Floor(const std::vector<uint8_t>& pixels) {
  const HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, pixels.size());
  if (block == nullptr) return false;
  void* address = LocalLock(block);
  if (address == nullptr) return false;
  std::memcpy(address, pixels.data(), pixels.size());
  LocalUnlock(block);
  LocalFree(block);
  return true;
}

// The same block, filled by one ReadFile of `size` bytes at `offset` of a file.
bool ReadFloor(const std::string& path, DWORD offset, size_t size) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == offset;
  const HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, size);
  void* address = block != nullptr ? LocalLock(block) : nullptr;
  DWORD read = 0;
  ok = ok && address != nullptr &&
       ReadFile(file, address, static_cast<DWORD>(size), &read, nullptr) && read == size;
  if (block != nullptr) {
    LocalUnlock(block);
    LocalFree(block);
  }
  CloseHandle(file);
  return ok;
}

struct TPicture {
  std::string label;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> file;
  std::string path;
  double target = 0;  // GetPicture from memory against the floor
};

enum class TSource { Memory, File };

constexpr size_t kInfoBlockSize = 40 + 256 * 4;  // BITMAPINFOHEADER and colour table

// One GetPicture call; with `check`, the pixel block is compared with the
// picture's pixels before it is freed.
bool Call(TGetPicture getPicture, const TPicture& picture, TSource source, bool counting,
          unsigned long long* calls, bool check = false) {
  HLOCAL info = nullptr;
  HLOCAL bits = nullptr;
  *calls = 0;
  const auto callback = counting ? CountCall : nullptr;
  const auto userValue = reinterpret_cast<qtl::TLongPtr>(calls);
  const int result = source == TSource::Memory
                         ? getPicture(reinterpret_cast<const char*>(picture.file.data()),
                                      static_cast<qtl::TLongPtr>(picture.file.size()),
                                      qtl::kSourceMemory, &info, &bits, callback, userValue)
                         : getPicture(picture.path.c_str(), 0, qtl::kSourceFile, &info, &bits,
                                      callback, userValue);
  if (result != 0) return false;
  bool same = true;
  if (check) {
    const void* address = LocalLock(bits);
    same = address != nullptr && LocalSize(bits) == picture.pixels.size() &&
           std::memcmp(address, picture.pixels.data(), picture.pixels.size()) == 0 &&
           LocalSize(info) == kInfoBlockSize;
    LocalUnlock(bits);
  }
  LocalFree(info);
  LocalFree(bits);
  return same;
}

struct TCase {
  std::string name;
  std::function<bool()> once;
  std::vector<double> samples;
  unsigned long long calls = 0;  // callback calls of the last run, for counting cases
};

std::string Directory(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

const TCase* Find(const std::vector<TCase>& cases, const std::string& name) {
  for (const auto& c : cases) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// One line of the table: median time and output rate, and the ratio to
// `against` by medians and by 10th percentiles, with the target the median
// ratio is held to (none when `target` is 0).
void Row(const TCase& c, const TCase* against, const char* againstName, double target) {
  const double median = Quantile(c.samples, 0.5);
  std::printf("  %-30s %8.3f ms %6.0f MB/s", c.name.c_str(), median * 1e3,
              static_cast<double>(kPixelBytes) / median / 1e6);
  if (against != nullptr) {
    const double ratio = median / Quantile(against->samples, 0.5);
    std::printf("  %5.2f x %-6s (p10 %5.2f)", ratio, againstName,
                Quantile(c.samples, 0.1) / Quantile(against->samples, 0.1));
    if (target > 0) std::printf("  <= %.1f %s", target, ratio <= target ? "met" : "MISSED");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) return 1;
  const std::string modulePath = argc > 1 ? argv[1] : Directory(self) + QTL_BENCH_MODULE;
  const HMODULE module = LoadLibraryA(modulePath.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", modulePath.c_str(), GetLastError());
    return 1;
  }
  const auto getPicture =
      reinterpret_cast<TGetPicture>(reinterpret_cast<void*>(GetProcAddress(module, "GetPicture")));
  if (getPicture == nullptr) {
    std::fprintf(stderr, "%s has no GetPicture export\n", modulePath.c_str());
    return 1;
  }

  char tempDirectory[MAX_PATH];
  if (GetTempPathA(sizeof tempDirectory, tempDirectory) == 0) return 1;
  const std::string prefix =
      std::string(tempDirectory) + "qtl-bench-" + std::to_string(GetCurrentProcessId()) + "-";

  std::vector<TPicture> pictures;
  {
    TPicture raw;
    raw.label = "sprite_raw";
    raw.pixels = MakePixels(TShape::Sprite);
    raw.file = MakeQtlFile(raw.pixels, false);
    raw.target = 1.1;
    pictures.push_back(std::move(raw));
  }
  for (TShape shape : kShapes) {
    TPicture coded;
    coded.label = ShapeName(shape);
    coded.pixels = MakePixels(shape);
    coded.file = MakeQtlFile(coded.pixels, true);
    coded.target = shape == TShape::OneColour  ? 1.1
                   : shape == TShape::Literals ? 1.3
                   : shape == TShape::Sprite   ? 3.0
                   : IsSheet(shape)            ? 2.0
                                               : 0;
    pictures.push_back(std::move(coded));
  }
  bool ok = true;
  for (auto& picture : pictures) {
    picture.path = prefix + picture.label + ".qtl";
    ok = ok && WriteFile(picture.path, picture.file);
  }

  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  std::printf("%s under %s: GetPicture on %d x %d pictures\n", QTL_BENCH_MODULE,
              wine ? "Wine" : "Windows", kSide, kSide);
  for (const auto& picture : pictures) {
    std::printf("  %-10s file of %9zu bytes\n", picture.label.c_str(), picture.file.size());
  }
  std::fflush(stdout);

  // Every GetPicture case is checked once for its result and its pixels.
  unsigned long long calls = 0;
  for (const auto& picture : pictures) {
    for (TSource source : {TSource::Memory, TSource::File}) {
      for (bool counting : {false, true}) {
        if (!Call(getPicture, picture, source, counting, &calls, true)) {
          std::fprintf(stderr, "GetPicture failed or delivered wrong pixels: %s\n",
                       picture.label.c_str());
          ok = false;
        }
      }
    }
  }

  std::vector<TCase> cases;
  const TPicture& raw = pictures[0];
  cases.push_back({"floor", [&] { return Floor(raw.pixels); }, {}});
  cases.push_back({"read floor (one ReadFile)",
                   [&] {
                     return ReadFloor(raw.path, static_cast<DWORD>(qtl::writer::kPixelDataOffset),
                                      raw.pixels.size());
                   },
                   {}});
  for (const auto& picture : pictures) {
    const TPicture* p = &picture;
    cases.push_back({"memory/" + p->label,
                     [=, &calls] { return Call(getPicture, *p, TSource::Memory, false, &calls); },
                     {}});
    cases.push_back({"file/" + p->label,
                     [=, &calls] { return Call(getPicture, *p, TSource::File, false, &calls); },
                     {}});
  }
  for (const auto& picture : pictures) {
    const TPicture* p = &picture;
    const size_t at = cases.size();  // by index: the vector still grows
    cases.push_back(
        {"memory/counting/" + p->label,
         [=, &cases] { return Call(getPicture, *p, TSource::Memory, true, &cases[at].calls); },
         {}});
    cases.push_back(
        {"file/counting/" + p->label,
         [=, &cases] { return Call(getPicture, *p, TSource::File, true, &cases[at + 1].calls); },
         {}});
  }
  const double started = Now();
  ok = ok && RunRounds(cases, 10.0);

  if (ok) {
    const TCase& floor = cases[0];
    std::printf("%zu rounds in %.1f s; medians, ratios by medians (and by 10th percentiles)\n\n",
                floor.samples.size(), Now() - started);
    Row(floor, nullptr, "", 0);
    Row(cases[1], &floor, "floor", 0);
    std::printf("\nGetPicture, null callback:\n");
    for (const auto& picture : pictures) {
      const TCase& memory = *Find(cases, "memory/" + picture.label);
      const TCase& file = *Find(cases, "file/" + picture.label);
      Row(memory, &floor, "floor", picture.target);
      if (&picture == &raw) {
        Row(file, &floor, "floor", 1.5);
        Row(file, &cases[1], "read", 0);
      } else {
        Row(file, &floor, "floor", 0);
        Row(file, &memory, "memory", 1.2);
      }
    }
    std::printf("\nGetPicture from memory, counting callback:\n");
    for (const auto& picture : pictures) {
      const TCase& counting = *Find(cases, "memory/counting/" + picture.label);
      const TCase& memory = *Find(cases, "memory/" + picture.label);
      Row(counting, &floor, "floor", 0);
      if (counting.calls <= 2) continue;  // raw data: only the start and the end are reported
      const double n = static_cast<double>(counting.calls);
      const double total = Quantile(counting.samples, 0.5);
      std::printf("  %-30s %9llu calls: %.2f ns per call in all, %.2f ns per call over null\n", "",
                  counting.calls, total / n * 1e9,
                  (total - Quantile(memory.samples, 0.5)) / n * 1e9);
    }
    // The family at a glance.
    std::printf("\nGetPicture / floor (medians)   memory  m/count   file  f/count  file/memory\n");
    const double floorMedian = Quantile(floor.samples, 0.5);
    for (const auto& picture : pictures) {
      auto median = [&](const std::string& name) {
        return Quantile(Find(cases, name + picture.label)->samples, 0.5);
      };
      std::printf("  %-28s %6.2f  %6.2f  %6.2f  %6.2f  %6.2f\n", picture.label.c_str(),
                  median("memory/") / floorMedian, median("memory/counting/") / floorMedian,
                  median("file/") / floorMedian, median("file/counting/") / floorMedian,
                  median("file/") / median("memory/"));
    }
  } else {
    std::fprintf(stderr, "a case failed; no figures\n");
  }

  for (const auto& picture : pictures) DeleteFileA(picture.path.c_str());
  FreeLibrary(module);
  return ok ? 0 : 1;
}
