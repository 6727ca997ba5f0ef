// Peak memory of one GetPicture call on a 4096 x 4096 picture. What a call
// must hold at its peak is its two blocks (the pixel block and the 1064-byte
// information block); everything above that is the decoder's own overhead.
//
// Every case runs in a fresh process (this program started again with
// --child), so that nothing freed by an earlier case is reused and the
// resident-set figures start clean. Two figures per case:
//   heap  the C heap's peak during the call over what was in use before it,
//         counted exactly by the replaced allocator (malloc_accounting.c);
//   RSS   the peak resident set during the call over the resident set before
//         it (the kernel's high-water mark, reset just before the call), which
//         also covers the stack and anything mapped outside the C heap.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/malloc_accounting.h"
#include "bench/shapes.h"
#include "format/bitmap_builder.h"
#include "io/local_heap.h"
#include "plugin/susie.h"

namespace qtl::bench {
namespace {

// A field of /proc/self/status in KiB, or -1.
long StatusKiB(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return value;
}

// Resets the kernel's peak-RSS mark to the current resident set.
bool ResetPeakRss() {
  FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return false;
  const bool written = std::fputs("5", clear) >= 0;
  return std::fclose(clear) == 0 && written;
}

long MaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  bytes.resize(static_cast<size_t>(size));
  const bool read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  return read;
}

struct TPeak {
  size_t heap = 0;      // bytes over the heap in use before the call
  long rssKiB = 0;      // KiB over the resident set before the call
  uint32_t blocks = 0;  // the sizes of the two blocks handed over
};

// One GetPicture call and its peaks; the blocks are freed afterwards.
bool MeasureCall(bool fromMemory, const std::vector<uint8_t>& file, const char* path, TPeak& peak) {
  const bool hwm = ResetPeakRss();
  const long rssBefore = hwm ? StatusKiB("VmRSS") : MaxRssKiB();
  const size_t heapBefore = QtlHeapInUse();
  QtlHeapResetPeak();

  THLocal info = nullptr;
  THLocal bits = nullptr;
  const int result = fromMemory ? GetPicture(reinterpret_cast<const char*>(file.data()),
                                             static_cast<TLongPtr>(file.size()), kSourceMemory,
                                             &info, &bits, nullptr, 0)
                                : GetPicture(path, 0, kSourceFile, &info, &bits, nullptr, 0);

  peak.heap = QtlHeapPeak() - heapBefore;
  peak.rssKiB = (hwm ? StatusKiB("VmHWM") : MaxRssKiB()) - rssBefore;
  if (result != 0) return false;
  peak.blocks = heap::Size(bits) + heap::Size(info);
  heap::Free(info);
  heap::Free(bits);
  return true;
}

// One case, in its own process: argv is --child <memory|file> <label> <path>.
int RunChild(const char* sourceName, const char* label, const char* path) {
  // Big blocks always come from and go back to the system, so the resident
  // set follows what is live.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  const bool fromMemory = std::strcmp(sourceName, "memory") == 0;
  std::vector<uint8_t> file;
  if (fromMemory && !ReadWholeFile(path, file)) return 2;

  // The first call also faults in the code it runs and the stack it uses; the
  // second finds them resident and shows the data alone.
  TPeak first;
  TPeak second;
  const bool ok =
      MeasureCall(fromMemory, file, path, first) && MeasureCall(fromMemory, file, path, second);
  const double blocks = static_cast<double>(first.blocks);
  std::printf("  %-6s %-11s %6s %12.0f %12zu %+10.0f %10ld %+10.0f %+10.0f\n", sourceName, label,
              ok ? "0" : "failed", blocks, first.heap, static_cast<double>(first.heap) - blocks,
              first.rssKiB, static_cast<double>(first.rssKiB) - blocks / 1024.0,
              static_cast<double>(second.rssKiB) - blocks / 1024.0);
  return ok ? 0 : 1;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

int RunChildProcess(const char* self, const char* source, const std::string& label,
                    const std::string& path) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    execl(self, self, "--child", source, label.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunAll() {
  const char* tmp = std::getenv("TMPDIR");
  std::string directory =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qtl-bench-memory-XXXXXX";
  if (mkdtemp(directory.data()) == nullptr) return 1;

  struct TCase {
    std::string label;
    std::string path;
  };
  std::vector<TCase> cases;
  bool written = true;
  {
    const std::vector<uint8_t> sprite = MakePixels(TShape::Sprite);
    cases.push_back({"sprite_raw", directory + "/sprite_raw.qtl"});
    written = written && WriteFile(cases.back().path, MakeQtlFile(sprite, false));
  }
  for (TShape shape : kShapes) {
    cases.push_back({ShapeName(shape), directory + "/" + ShapeName(shape) + ".qtl"});
    written = written && WriteFile(cases.back().path, MakeQtlFile(MakePixels(shape), true));
  }

  int failures = written ? 0 : 1;
  if (written) {
    std::printf("Peak memory of one GetPicture call, %d x %d, each case in a fresh process\n",
                kSide, kSide);
    std::printf("  %-6s %-11s %6s %12s %12s %10s %10s %10s %10s\n", "source", "picture", "result",
                "blocks B", "heap peak B", "over B", "RSS pk KiB", "over KiB", "2nd call");
    const std::string self = "/proc/self/exe";
    char resolved[4096];
    const ssize_t length = readlink(self.c_str(), resolved, sizeof resolved - 1);
    if (length <= 0) return 1;
    resolved[length] = '\0';
    for (const char* source : {"memory", "file"}) {
      for (const auto& c : cases) {
        if (RunChildProcess(resolved, source, c.label, c.path) != 0) ++failures;
      }
    }
  }
  for (const auto& c : cases) std::remove(c.path.c_str());
  rmdir(directory.c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace qtl::bench

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return qtl::bench::RunChild(argv[2], argv[3], argv[4]);
  }
  return qtl::bench::RunAll();
}
