// qtlconv: a small host of the "00IN" picture-import interface. It loads a
// plug-in module the way a viewer does, asks it about each picture named on
// the command line and writes the decoded picture as a .bmp file (and on
// Linux a .png file). It says what it wrote and what failed; -v and --info
// also show the plug-in and each picture's size and comment.
//
//   qtlconv [--plugin PATH] [--info] [-v] [--memory] [--offset N]
//           [--code-page N] [--no-progress] [-o PATH] FILE...
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include "io/local_heap.h"
#endif

#include "plugin/susie.h"
#include "tools/comment_codec.h"
#include "tools/picture_formats.h"
#include "tools/plugin_location.h"

namespace {

using qtl::THLocal;
using qtl::TLongPtr;

using TGetPluginInfo = int(QTL_STDCALL*)(int, char*, int);
using TIsSupported = int(QTL_STDCALL*)(const char*, uintptr_t);
using TGetPictureInfo = int(QTL_STDCALL*)(const char*, TLongPtr, unsigned, qtl::PictureInfo*);
using TGetPicture = int(QTL_STDCALL*)(const char*, TLongPtr, unsigned, THLocal*, THLocal*,
                                      qtl::ProgressCallback, TLongPtr);

// --- What differs between Windows and Linux hosts ----------------------------------

#if defined(_WIN32)

void* LoadModule(const std::string& path) {
  return LoadLibraryA(path.c_str());
}
void* FindFunction(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void UnloadModule(void* module) {
  FreeLibrary(static_cast<HMODULE>(module));
}
bool StderrIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}
const void* LockBlock(THLocal block) {
  return LocalLock(block);
}
void UnlockBlock(THLocal block) {
  LocalUnlock(block);
}
size_t BlockSize(THLocal block) {
  return LocalSize(block);
}
void FreeBlock(THLocal block) {
  LocalFree(block);
}
#else
void* LoadModule(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* FindFunction(void* module, const char* name) {
  return dlsym(module, name);
}
void UnloadModule(void* module) {
  dlclose(module);
}
bool StderrIsTerminal() {
  return isatty(fileno(stderr)) != 0;
}
const void* LockBlock(THLocal block) {
  return qtl::heap::Lock(block);
}
void UnlockBlock(THLocal block) {
  qtl::heap::Unlock(block);
}
size_t BlockSize(THLocal block) {
  return qtl::heap::Size(block);
}
void FreeBlock(THLocal block) {
  qtl::heap::Free(block);
}
#endif

// --- The host ------------------------------------------------------------------------

struct TOptions {
  std::string plugin;
  std::string output;
  bool infoOnly = false;
  bool verbose = false;
  bool fromMemory = false;
  bool drawProgress = true;  // on a terminal; --no-progress gives a callback that draws nothing
  long offset = 0;
  unsigned codePage = 0;  // of the comments
  std::vector<std::string> files;
};

struct TPlugin {
  void* module = nullptr;
  TGetPluginInfo getPluginInfo = nullptr;
  TIsSupported isSupported = nullptr;
  TGetPictureInfo getPictureInfo = nullptr;
  TGetPicture getPicture = nullptr;
};

// A sentence for every result code of the picture functions.
const char* Explain(int code) {
  switch (code) {
    case -1:
      return "the plug-in does not provide this function";
    case 1:
      return "decoding was stopped";
    case 2:
      return "the plug-in does not know this format";
    case 3:
      return "the file is broken (or is not a QTL picture)";
    case 4:
      return "there is not enough memory for the picture";
    case 5:
      return "there is not enough memory (a memory block could not be used)";
    case 6:
      return "the file ends too early";
    case 7:
      return "the file could not be written";
    case 8:
      return "the file could not be opened";
    default:
      return "the plug-in reported an unknown error";
  }
}

std::string PluginString(const TPlugin& plugin, int number) {
  char buffer[256] = {};
  plugin.getPluginInfo(number, buffer, sizeof buffer - 1);
  return buffer;
}

bool LoadPlugin(const std::string& path, bool show, TPlugin& plugin) {
  plugin.module = LoadModule(path);
  if (plugin.module == nullptr) {
    std::fprintf(stderr, "qtlconv: %s: the plug-in could not be loaded\n", path.c_str());
    return false;
  }
  plugin.getPluginInfo =
      reinterpret_cast<TGetPluginInfo>(FindFunction(plugin.module, "GetPluginInfo"));
  plugin.isSupported = reinterpret_cast<TIsSupported>(FindFunction(plugin.module, "IsSupported"));
  plugin.getPictureInfo =
      reinterpret_cast<TGetPictureInfo>(FindFunction(plugin.module, "GetPictureInfo"));
  plugin.getPicture = reinterpret_cast<TGetPicture>(FindFunction(plugin.module, "GetPicture"));
  if (plugin.getPluginInfo == nullptr || plugin.isSupported == nullptr ||
      plugin.getPictureInfo == nullptr || plugin.getPicture == nullptr ||
      PluginString(plugin, 0) != "00IN") {
    std::fprintf(stderr, "qtlconv: %s: not a picture-import (00IN) plug-in\n", path.c_str());
    return false;
  }
  if (!show) return true;
  std::printf("plug-in   %s\n", path.c_str());
  std::printf("  interface %s\n", PluginString(plugin, 0).c_str());
  std::printf("  about     %s\n", PluginString(plugin, 1).c_str());
  std::printf("  formats   %s (%s)\n", PluginString(plugin, 2).c_str(),
              PluginString(plugin, 3).c_str());
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<char>& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return true;
}

// --- The progress bar ---------------------------------------------------------------

// The plug-in calls back after every unit of coded data, millions of times
// for a large picture; every call that would change nothing on the screen
// costs one comparison. The bar is drawn only when the percent it shows has
// changed (101 times a picture at most), and no oftener than the terminal
// can take: a frame apart, and twenty times as long apart as the last draw
// took, so that drawing never takes more than a twentieth of the time (a
// console under Wine takes a tenth of a second a write). Work that is over
// within a quarter of a second, or about to be, shows no bar at all.
class TProgressBar {
 public:
  TProgressBar() : start_(TClock::now()) {}

  static int QTL_STDCALL Callback(int num, int denom, TLongPtr lData) {
    auto* bar = reinterpret_cast<TProgressBar*>(lData);
    if (num < bar->next_ && denom == bar->denom_) return 0;
    bar->Update(num, denom);
    return 0;
  }

  // Ends the bar's line if it was left unfinished (the decoding failed).
  void End() {
    if (drawn_ >= 0 && drawn_ < 100) std::fprintf(stderr, "\n");
    drawn_ = -1;
  }

 private:
  using TClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDelay{250};
  static constexpr std::chrono::milliseconds kFrame{40};
  static constexpr int kSlowdown = 20;
  static constexpr int kWidth = 40;

  void Update(int num, int denom) {
    const int64_t whole = denom > 0 ? denom : 1;
    const int64_t part = std::clamp<int64_t>(denom > 0 ? num : 1, 0, whole);
    const int percent = static_cast<int>(part * 100 / whole);
    denom_ = denom;
    // The first numerator that shows one percent more.
    next_ = percent >= 100 ? INT64_MAX : ((percent + 1) * whole + 99) / 100;
    const TClock::time_point now = TClock::now();
    if (percent < 100) {
      // The first draw waits until the work has gone on for kDelay and is
      // not likely to be over within another kDelay.
      const TClock::duration elapsed = now - start_;
      if (drawn_ < 0 && (elapsed < kDelay || elapsed * (100 - percent) < kDelay * percent)) return;
      if (drawn_ >= 0 && now - drawnAt_ < std::max<TClock::duration>(kFrame, kSlowdown * cost_)) {
        return;
      }
    } else if (drawn_ < 0) {
      return;  // the work was over before the bar was wanted
    }
    const int filled = static_cast<int>(part * kWidth / whole);
    // One write a draw: on a console each write is a round trip.
    std::fprintf(stderr, "\r  [%.*s%*s] %3d%%%s", filled,
                 "########################################", kWidth - filled, "", percent,
                 percent >= 100 ? "\n" : "");
    drawn_ = percent;
    drawnAt_ = now;
    cost_ = TClock::now() - now;
  }

  TClock::time_point start_;
  int denom_ = 0;
  int64_t next_ = 0;  // the calls below it change nothing that is shown
  int drawn_ = -1;    // the percent on the screen; -1 before the first draw
  TClock::time_point drawnAt_;
  TClock::duration cost_{};  // how long the last draw took
};

int QTL_STDCALL DrawNothing(int /*num*/, int /*denom*/, TLongPtr /*lData*/) {
  return 0;
}

// --- Writing the picture ----------------------------------------------------------------

// A block locked for as long as this lives; Bytes() is null when the lock failed.
class TLockedBlock {
 public:
  explicit TLockedBlock(THLocal block)
      : block_(block), bytes_(static_cast<const uint8_t*>(LockBlock(block))) {}
  ~TLockedBlock() {
    if (bytes_ != nullptr) UnlockBlock(block_);
  }
  TLockedBlock(const TLockedBlock&) = delete;
  TLockedBlock& operator=(const TLockedBlock&) = delete;
  const uint8_t* Bytes() const { return bytes_; }
  size_t Size() const { return BlockSize(block_); }

 private:
  THLocal block_;
  const uint8_t* bytes_;
};

constexpr char kLockFailed[] = "a memory block of the picture could not be used";
constexpr char kWriteFailed[] = "the file could not be written";

using TWriter = bool (*)(const qtl::tools::TDib&, qtl::tools::TBytes&, std::string&);

// The picture in the format of `write`, at `path`. Null, or what failed.
const char* WritePicture(const std::string& path, THLocal info, THLocal bits, TWriter write,
                         std::string& problem) {
  const TLockedBlock infoBlock(info);
  const TLockedBlock bitsBlock(bits);
  if (infoBlock.Bytes() == nullptr || bitsBlock.Bytes() == nullptr) return kLockFailed;
  const qtl::tools::TDib dib{infoBlock.Bytes(), infoBlock.Size(), bitsBlock.Bytes(),
                             bitsBlock.Size()};
  qtl::tools::TBytes bytes;
  if (!write(dib, bytes, problem)) return problem.c_str();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return kWriteFailed;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok ? nullptr : kWriteFailed;
}

// Continuation lines of a comment line up under its first line.
std::string Indented(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
    if (text[i] == '\n') out += "            ";
  }
  return out;
}

std::string OutputName(const TOptions& options, const std::string& input) {
  if (!options.output.empty()) return options.output;
  const size_t slash = input.find_last_of("\\/");
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return name + ".bmp";
}

// Says what became of one output file; a file that failed is not left behind.
bool Report(const TOptions& options, const std::string& path, const char* failure) {
  if (failure != nullptr) {
    std::remove(path.c_str());
    std::fprintf(stderr, "qtlconv: %s: %s\n", path.c_str(), failure);
    return false;
  }
  std::printf(options.verbose ? "  wrote     %s\n" : "wrote %s\n", path.c_str());
  return true;
}

// Writes the .bmp (and on Linux the .png) of a decoded picture.
bool SavePicture(const TOptions& options, const std::string& output, THLocal info, THLocal bits) {
  std::string problem;
  if (!Report(options, output, WritePicture(output, info, bits, &qtl::tools::BmpOfDib, problem))) {
    return false;
  }
#if defined(QTL_WITH_PNG)
  const std::string png = output.substr(0, output.find_last_of('.')) + ".png";
  if (!Report(options, png, WritePicture(png, info, bits, &qtl::tools::PngOfDib, problem))) {
    return false;
  }
#endif
  return true;
}

// One picture, as a viewer handles it. Returns the exit status.
int ConvertOne(const TPlugin& plugin, const TOptions& options, const std::string& path) {
  const bool describe = options.verbose || options.infoOnly;
  if (describe) std::printf("%s\n", path.c_str());
  std::vector<char> bytes;
  if (!ReadWholeFile(path, bytes)) {
    std::fprintf(stderr, "qtlconv: %s: the file could not be opened\n", path.c_str());
    return 1;
  }
  // Viewers hand the probe the first 2 KiB, zero-padded.
  std::vector<char> head(2048, 0);
  const size_t start = static_cast<size_t>(options.offset);
  if (start < bytes.size()) {
    std::memcpy(head.data(), bytes.data() + start, std::min(head.size(), bytes.size() - start));
  }
  if (plugin.isSupported(path.c_str(), reinterpret_cast<uintptr_t>(head.data())) == 0) {
    std::fprintf(stderr, "qtlconv: %s: the plug-in does not take this file\n", path.c_str());
    return 1;
  }

  const char* buf =
      options.fromMemory ? bytes.data() + std::min(start, bytes.size()) : path.c_str();
  const TLongPtr len = options.fromMemory ? TLongPtr(bytes.size() - std::min(start, bytes.size()))
                                          : TLongPtr(options.offset);
  const unsigned flag = options.fromMemory ? qtl::kSourceMemory : qtl::kSourceFile;

  qtl::PictureInfo info{};
  const int infoResult = plugin.getPictureInfo(buf, len, flag, &info);
  if (infoResult != 0) {
    std::fprintf(stderr, "qtlconv: %s: %s\n", path.c_str(), Explain(infoResult));
    return 1;
  }
  std::string comment;
  if (info.hInfo != nullptr) {
    if (const void* text = LockBlock(info.hInfo)) {
      comment.assign(static_cast<const char*>(text), BlockSize(info.hInfo));
      UnlockBlock(info.hInfo);
    }
    FreeBlock(info.hInfo);
  }
  if (describe) {
    std::printf("  size      %d x %d, %d bits per pixel\n", int(info.width), int(info.height),
                int(info.colorDepth));
    std::printf("  comment   %s\n",
                Indented(qtl::tools::CommentForTerminal(comment, options.codePage)).c_str());
  }
  if (options.infoOnly) return 0;

  THLocal bitmapInfo = nullptr;
  THLocal bitmapBits = nullptr;
  TProgressBar bar;
  qtl::ProgressCallback callback = nullptr;
  if (StderrIsTerminal()) callback = options.drawProgress ? &TProgressBar::Callback : &DrawNothing;
  const int result = plugin.getPicture(buf, len, flag, &bitmapInfo, &bitmapBits, callback,
                                       reinterpret_cast<TLongPtr>(&bar));
  bar.End();
  if (result != 0) {
    std::fprintf(stderr, "qtlconv: %s: %s\n", path.c_str(), Explain(result));
    return 1;
  }
  const bool saved = SavePicture(options, OutputName(options, path), bitmapInfo, bitmapBits);
  FreeBlock(bitmapInfo);
  FreeBlock(bitmapBits);
  return saved ? 0 : 1;
}

bool ParseArguments(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--plugin" && hasValue) {
      options.plugin = argv[++i];
    } else if (arg == "-o" && hasValue) {
      options.output = argv[++i];
    } else if (arg == "--offset" && hasValue) {
      char* end = nullptr;
      options.offset = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || options.offset < 0) return false;
    } else if (arg == "--code-page" && hasValue) {
      char* end = nullptr;
      const unsigned long codePage = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || codePage == 0 || codePage > 65535) return false;
      options.codePage = static_cast<unsigned>(codePage);
    } else if (arg == "--info") {
      options.infoOnly = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--no-progress") {
      options.drawProgress = false;
    } else if (arg == "--memory") {
      options.fromMemory = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      options.files.push_back(arg);
    }
  }
  return !options.files.empty() && (options.output.empty() || options.files.size() == 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The comments are shown in the locale's encoding.
  std::setlocale(LC_CTYPE, "");
  TOptions options;
  if (!ParseArguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: qtlconv [--plugin PATH] [--info] [-v] [--memory] [--offset N]\n"
                 "               [--code-page N] [--no-progress] [-o OUT.bmp] FILE...\n");
    return 2;
  }
  if (options.codePage == 0) options.codePage = qtl::tools::DefaultCommentCodePage();
  if (!qtl::tools::IsKnownCodePage(options.codePage)) {
    std::fprintf(stderr, "qtlconv: code page %u is not known to this system\n", options.codePage);
    return 2;
  }
  if (options.plugin.empty()) options.plugin = qtl::tools::DefaultPluginPath();
  TPlugin plugin;
  if (!LoadPlugin(options.plugin, options.verbose || options.infoOnly, plugin)) return 1;
  int status = 0;
  for (const std::string& file : options.files) status |= ConvertOne(plugin, options, file);
  UnloadModule(plugin.module);
  return status;
}
