// qtlconv: a small host of the "00IN" picture-import interface. It loads a
// plug-in module the way a viewer does, asks it about each picture named on
// the command line and writes the decoded picture as a .bmp file.
//
//   qtlconv [--plugin PATH] [--info] [--memory] [--offset N] [-o PATH] FILE...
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

#if defined(QTL_WITH_PNG)
#include <png.h>
#endif

#include "plugin/susie.h"

namespace {

using qtl::THLocal;
using qtl::TLongPtr;

using TGetPluginInfo = int(QTL_STDCALL*)(int, char*, int);
using TIsSupported = int(QTL_STDCALL*)(const char*, uintptr_t);
using TGetPictureInfo = int(QTL_STDCALL*)(const char*, TLongPtr, unsigned, qtl::PictureInfo*);
using TGetPicture = int(QTL_STDCALL*)(const char*, TLongPtr, unsigned, THLocal*, THLocal*,
                                      qtl::ProgressCallback, TLongPtr);

// --- What differs between Windows and Linux hosts ----------------------------------

#if defined(_WIN64)
const char* const kDefaultPlugin = "qtlimp.sph";  // 64-bit hosts load .sph modules
#elif defined(_WIN32)
const char* const kDefaultPlugin = "qtlimp.spi";
#endif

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
std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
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

// The comment is in the system's ANSI code page; the terminal speaks UTF-8.
std::string AnsiToTerminal(const std::string& text) {
  if (text.empty()) return text;
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring utf16(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), utf16.data(), wide);
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}
#else
const char* const kDefaultPlugin = "libqtlimp.so";

void* LoadModule(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* FindFunction(void* module, const char* name) {
  return dlsym(module, name);
}
void UnloadModule(void* module) {
  dlclose(module);
}
std::string ProgramFolder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  std::string folder(path, length > 0 ? static_cast<size_t>(length) : 0);
  return folder.substr(0, folder.find_last_of('/') + 1);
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
// Linux has no ANSI code page: the bytes are shown as they are.
std::string AnsiToTerminal(const std::string& text) {
  return text;
}
#endif

// --- The host ------------------------------------------------------------------------

struct TOptions {
  std::string plugin;
  std::string output;
  bool infoOnly = false;
  bool fromMemory = false;
  long offset = 0;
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

bool LoadPlugin(const std::string& path, TPlugin& plugin) {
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

int QTL_STDCALL DrawProgress(int num, int denom, TLongPtr /*lData*/) {
  const int width = 40;
  const int filled = denom > 0 ? static_cast<int>(int64_t{num} * width / denom) : width;
  std::fprintf(stderr, "\r  [%.*s%*s] %3d%%", filled, "########################################",
               width - filled, "", denom > 0 ? static_cast<int>(int64_t{num} * 100 / denom) : 100);
  if (num >= denom) std::fprintf(stderr, "\n");
  return 0;
}

// The DIB as received, with a file header in front.
bool WriteBmp(const std::string& path, THLocal info, THLocal bits) {
  const size_t infoSize = BlockSize(info);
  const size_t bitsSize = BlockSize(bits);
  const uint32_t offBits = 14 + static_cast<uint32_t>(infoSize);
  const uint32_t fileSize = offBits + static_cast<uint32_t>(bitsSize);
  uint8_t header[14] = {'B', 'M'};
  for (int i = 0; i < 4; ++i) header[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
  for (int i = 0; i < 4; ++i) header[10 + i] = static_cast<uint8_t>(offBits >> (8 * i));
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  ok = ok && std::fwrite(LockBlock(info), 1, infoSize, file) == infoSize;
  UnlockBlock(info);
  ok = ok && std::fwrite(LockBlock(bits), 1, bitsSize, file) == bitsSize;
  UnlockBlock(bits);
  return std::fclose(file) == 0 && ok;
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

#if defined(QTL_WITH_PNG)
// The same picture as an 8-bit paletted PNG: top-down rows, no padding, the
// palette's fourth bytes left out.
bool WritePng(const std::string& path, THLocal info, THLocal bits) {
  const auto* dib = static_cast<const uint8_t*>(LockBlock(info));
  int32_t width, height;
  std::memcpy(&width, dib + 4, 4);
  std::memcpy(&height, dib + 8, 4);
  png_color palette[256];
  for (int i = 0; i < 256; ++i) {
    palette[i] = {dib[40 + 4 * i + 2], dib[40 + 4 * i + 1], dib[40 + 4 * i]};
  }
  UnlockBlock(info);

  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pngInfo = png_create_info_struct(png);
  const auto* pixels = static_cast<const uint8_t*>(LockBlock(bits));
  const size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
  bool ok = true;
  if (setjmp(png_jmpbuf(png))) {
    ok = false;
  } else {
    png_init_io(png, file);
    png_set_IHDR(png, pngInfo, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, pngInfo, palette, 256);
    png_write_info(png, pngInfo);
    for (int32_t y = height - 1; y >= 0; --y) {
      png_write_row(png, pixels + static_cast<size_t>(y) * stride);
    }
    png_write_end(png, pngInfo);
  }
  UnlockBlock(bits);
  png_destroy_write_struct(&png, &pngInfo);
  return std::fclose(file) == 0 && ok;
}
#endif

std::string OutputName(const TOptions& options, const std::string& input) {
  if (!options.output.empty()) return options.output;
  const size_t slash = input.find_last_of("\\/");
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return name + ".bmp";
}

// Writes the .bmp (and on Linux the .png) of a decoded picture.
bool SavePicture(const std::string& output, THLocal info, THLocal bits) {
  if (!WriteBmp(output, info, bits)) {
    std::fprintf(stderr, "qtlconv: %s: the file could not be written\n", output.c_str());
    return false;
  }
  std::printf("  wrote     %s\n", output.c_str());
#if defined(QTL_WITH_PNG)
  const std::string png = output.substr(0, output.find_last_of('.')) + ".png";
  if (!WritePng(png, info, bits)) {
    std::fprintf(stderr, "qtlconv: %s: the file could not be written\n", png.c_str());
    return false;
  }
  std::printf("  wrote     %s\n", png.c_str());
#endif
  return true;
}

// One picture, as a viewer handles it. Returns the exit status.
int ConvertOne(const TPlugin& plugin, const TOptions& options, const std::string& path) {
  std::printf("%s\n", path.c_str());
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
  std::printf("  size      %d x %d, %d bits per pixel\n", int(info.width), int(info.height),
              int(info.colorDepth));
  std::printf("  comment   %s\n", Indented(AnsiToTerminal(comment)).c_str());
  if (options.infoOnly) return 0;

  THLocal bitmapInfo = nullptr;
  THLocal bitmapBits = nullptr;
  const int result = plugin.getPicture(buf, len, flag, &bitmapInfo, &bitmapBits,
                                       StderrIsTerminal() ? &DrawProgress : nullptr, 0);
  if (result != 0) {
    std::fprintf(stderr, "qtlconv: %s: %s\n", path.c_str(), Explain(result));
    return 1;
  }
  const bool saved = SavePicture(OutputName(options, path), bitmapInfo, bitmapBits);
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
    } else if (arg == "--info") {
      options.infoOnly = true;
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
  TOptions options;
  if (!ParseArguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: qtlconv [--plugin PATH] [--info] [--memory] [--offset N] [-o OUT.bmp] "
                 "FILE...\n");
    return 2;
  }
  if (options.plugin.empty()) options.plugin = ProgramFolder() + kDefaultPlugin;
  TPlugin plugin;
  if (!LoadPlugin(options.plugin, plugin)) return 1;
  int status = 0;
  for (const std::string& file : options.files) status |= ConvertOne(plugin, options, file);
  UnloadModule(plugin.module);
  return status;
}
