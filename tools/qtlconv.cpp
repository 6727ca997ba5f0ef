// qtlconv: a small host of the "00IN" picture-import interface. It loads a
// plug-in module the way a viewer does, asks it about each picture named on
// the command line and writes the decoded picture as a PNG or BMP file: next
// to its input, into a folder (-d), or under a name of the user's (-o). It
// never loses a file that was there: an output is written whole or not at
// all, and one that is an input, or that two inputs would both take, is not
// written. It says what it wrote and what failed, in the words of one table;
// -v and --info also show the plug-in and each picture's size and comment.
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

#include "tools/wide_text_win32.h"
#else
#include <dlfcn.h>
#include <unistd.h>

#include "io/local_heap.h"
#endif

#include "format/qtl_records.h"
#include "plugin/susie.h"
#include "plugin/version.h"
#include "tools/comment_codec.h"
#include "tools/console.h"
#include "tools/picture_formats.h"
#include "tools/plugin_location.h"
#include "tools/tool_files.h"

namespace {

using qtl::THLocal;
using qtl::TLongPtr;
using qtl::tools::TBytes;
using qtl::tools::TFileFailure;
using qtl::tools::TFileTrouble;

using TGetPluginInfo = int(QTL_STDCALL*)(int, char*, int);
using TIsSupported = int(QTL_STDCALL*)(const char*, uintptr_t);
using TGetPictureInfo = int(QTL_STDCALL*)(const char*, TLongPtr, unsigned, qtl::PictureInfo*);
using TGetPicture = int(QTL_STDCALL*)(const char*, TLongPtr, unsigned, THLocal*, THLocal*,
                                      qtl::ProgressCallback, TLongPtr);

// --- What qtlconv says ------------------------------------------------------------------

constexpr char kUsage[] = "usage: qtlconv [OPTIONS] FILE...   (qtlconv --help tells more)\n";

constexpr char kHelp[] =
    "usage: qtlconv [OPTIONS] FILE...\n"
    "Decodes QTL pictures through the plug-in and writes each as a PNG or BMP file,\n"
    "next to its input unless -o or -d says otherwise.\n"
    "\n"
    "  -o NAME           write exactly one file, NAME (.png or .bmp)\n"
    "  -d FOLDER         write each output into FOLDER, named after its input\n"
    "  --format png|bmp  the format where the name does not say it (default png)\n"
    "  --info            show the plug-in and each picture's size and comment; write nothing\n"
    "  -v, --verbose     show them too while converting\n"
    "  --plugin PATH     the plug-in module to load\n"
    "  --memory          hand each file to the plug-in in memory, not by its name\n"
    "  --offset N        the picture starts at byte N of each file\n"
    "  --code-page N     the code page of the comments\n"
    "  --no-progress     draw no progress bar\n"
    "  -h, --help        show this and end\n"
    "  --version         show the version and end\n"
    "  --                what follows are files, also where they begin with -\n"
    "\n"
    "An existing file is replaced only by a whole new one. Exit status: 0 all\n"
    "written, 1 some file failed, 2 the command line was not understood.\n";

// Everything qtlconv tells its user, each filled with names and reasons.
enum class TSay {
  // What was written (standard output).
  Wrote,
  WroteVerbose,
  // The inputs.
  InputFolder,
  InputNotRegular,
  InputCannotOpen,
  InputCannotRead,
  InputEmpty,
  InputNotQtl,
  InputTooShort,
  // The plug-in's result codes.
  Broken,
  EndsEarly,
  NoMemory,
  MemoryBlock,
  PluginCannotOpen,
  Stopped,
  PluginFailed,
  // The outputs.
  OutputFolder,
  OutputNotRegular,
  OutputReadOnly,
  OutputCannotWrite,
  OutputIsInput,
  OutputTakenTwice,
  BitmapUnknown,
  // The plug-in itself.
  PluginNotLoaded,
  NotAPlugin,
  // The command line (exit status 2).
  UnknownOption,
  NeedsValue,
  BadOffset,
  BadCodePage,
  UnknownCodePage,
  BadFormat,
  OutputExtension,
  OneOutputForMany,
  OutputAndFolder,
  NoFile,
};

// The table of qtlconv's words. Names and reasons fill the "{}".
constexpr qtl::tools::TMessage<TSay> kMessages[] = {
    {TSay::Wrote, "wrote {}"},
    {TSay::WroteVerbose, "  wrote     {}"},
    {TSay::InputFolder, "{}: is a folder, not a picture"},
    {TSay::InputNotRegular,
     "{}: is not a regular file (a FIFO, a device or a socket), so it is not read"},
    {TSay::InputCannotOpen, "{}: cannot be opened: {}"},
    {TSay::InputCannotRead, "{}: cannot be read: {}"},
    {TSay::InputEmpty, "{}: is empty, not a QTL picture"},
    {TSay::InputNotQtl, "{}: is not a QTL picture (it does not begin with \"QTL\")"},
    {TSay::InputTooShort,
     "{}: is too short to be a QTL picture ({} bytes; a QTL picture takes 1184 at least)"},
    {TSay::Broken, "{}: is a broken QTL picture"},
    {TSay::EndsEarly, "{}: ends too early: the picture was cut off"},
    {TSay::NoMemory, "{}: there is not enough memory for the picture"},
    {TSay::MemoryBlock, "{}: a memory block of the picture could not be used"},
    {TSay::PluginCannotOpen, "{}: the plug-in could not open the file"},
    {TSay::Stopped, "{}: the decoding was stopped"},
    {TSay::PluginFailed, "{}: the plug-in failed with code {}"},
    {TSay::OutputFolder, "{}: is a folder; give -o a file name, or -d a folder"},
    {TSay::OutputNotRegular, "{}: is not a regular file, so nothing is written there"},
    {TSay::OutputReadOnly, "{}: is read-only, so it is left as it is"},
    {TSay::OutputCannotWrite, "{}: cannot be written: {}"},
    {TSay::OutputIsInput, "{}: is one of the inputs, so it is not written over"},
    {TSay::OutputTakenTwice, "{}: {} and {} would both be written there, so neither is"},
    {TSay::BitmapUnknown, "{}: {}"},
    {TSay::PluginNotLoaded, "{}: the plug-in could not be loaded: {}"},
    {TSay::NotAPlugin, "{}: not a picture-import (00IN) plug-in"},
    {TSay::UnknownOption, "{}: no such option"},
    {TSay::NeedsValue, "{} needs a value"},
    {TSay::BadOffset, "--offset takes a number of bytes, not \"{}\""},
    {TSay::BadCodePage, "--code-page takes a code page's number, not \"{}\""},
    {TSay::UnknownCodePage, "code page {} is not known to this system"},
    {TSay::BadFormat, "--format takes png or bmp, not \"{}\""},
    {TSay::OutputExtension, "{}: -o takes a name ending in .png or .bmp"},
    {TSay::OneOutputForMany,
     "-o names one file, but {} pictures were given: use -d FOLDER to write each into a folder"},
    {TSay::OutputAndFolder, "-o and -d cannot be given together"},
    {TSay::NoFile, "no picture was given"},
};

std::string Text(TSay id, std::initializer_list<std::string> values) {
  return qtl::tools::TextOf(kMessages, id, values);
}

// A line on standard output.
void Tell(TSay id, std::initializer_list<std::string> values) {
  qtl::tools::Print(stdout, Text(id, values) + "\n");
}

// A line on standard error; false, for the callers' returns.
bool Complain(TSay id, std::initializer_list<std::string> values) {
  qtl::tools::Print(stderr, "qtlconv: " + Text(id, values) + "\n");
  return false;
}

// A command line that is not understood: the usage, and exit status 2.
int UsageError(TSay id, std::initializer_list<std::string> values) {
  Complain(id, values);
  qtl::tools::Print(stderr, kUsage);
  return 2;
}

// What the plug-in's result codes mean for a file.
void ComplainOfResult(const std::string& path, int code) {
  switch (code) {
    case 1:
      Complain(TSay::Stopped, {path});
      break;
    case 3:
      Complain(TSay::Broken, {path});
      break;
    case 4:
      Complain(TSay::NoMemory, {path});
      break;
    case 5:
      Complain(TSay::MemoryBlock, {path});
      break;
    case 6:
      Complain(TSay::EndsEarly, {path});
      break;
    case 8:
      Complain(TSay::PluginCannotOpen, {path});
      break;
    default:
      Complain(TSay::PluginFailed, {path, std::to_string(code)});
      break;
  }
}

void ComplainOfInput(const std::string& path, const TFileFailure& failure) {
  switch (failure.trouble) {
    case TFileTrouble::Folder:
      Complain(TSay::InputFolder, {path});
      break;
    case TFileTrouble::NotRegular:
      Complain(TSay::InputNotRegular, {path});
      break;
    case TFileTrouble::CannotRead:
      Complain(TSay::InputCannotRead, {path, failure.reason});
      break;
    default:
      Complain(TSay::InputCannotOpen, {path, failure.reason});
      break;
  }
}

void ComplainOfOutput(const std::string& path, const TFileFailure& failure) {
  switch (failure.trouble) {
    case TFileTrouble::Folder:
      Complain(TSay::OutputFolder, {path});
      break;
    case TFileTrouble::NotRegular:
      Complain(TSay::OutputNotRegular, {path});
      break;
    case TFileTrouble::ReadOnly:
      Complain(TSay::OutputReadOnly, {path});
      break;
    default:
      Complain(TSay::OutputCannotWrite, {path, failure.reason});
      break;
  }
}

// --- What differs between Windows and Linux hosts ----------------------------------

#if defined(_WIN32)

void* LoadModule(const std::string& path) {
  return LoadLibraryW(qtl::tools::WideOf(path).c_str());
}
std::string LoadFailure() {
  return qtl::tools::SystemReason(GetLastError());
}
// The name as the plug-in takes it, in the system's ANSI code page; false
// when the code page has no place for one of its characters.
bool AnsiName(const std::string& utf8, std::string& ansi) {
  const std::wstring wide = qtl::tools::WideOf(utf8);
  BOOL lost = FALSE;
  const int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                                        nullptr, 0, nullptr, &lost);
  if (bytes <= 0 || lost) return false;
  ansi.assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), ansi.data(),
                      bytes, nullptr, &lost);
  return !lost;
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
std::string LoadFailure() {
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}
bool AnsiName(const std::string& name, std::string& ansi) {
  ansi = name;
  return true;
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

// --- The command line ---------------------------------------------------------------------

enum class TFormat { Png, Bmp };

struct TOptions {
  std::string plugin;
  std::string output;  // -o
  std::string folder;  // -d
  TFormat format = TFormat::Png;
  bool infoOnly = false;
  bool verbose = false;
  bool fromMemory = false;
  bool drawProgress = true;  // on a terminal; --no-progress gives a callback that draws nothing
  long offset = 0;
  unsigned codePage = 0;  // of the comments
  std::vector<std::string> files;
};

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[text.size() - n + i];
    if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != suffix[i]) return false;
  }
  return true;
}

// -1 when the arguments are understood, else the exit status (0 after
// --help or --version, 2 after a usage error).
int ParseArguments(const std::vector<std::string>& args, TOptions& options) {
  bool filesOnly = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      filesOnly = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      qtl::tools::Print(stdout, kHelp);
      return 0;
    }
    if (arg == "--version") {
      qtl::tools::Print(stdout, "qtlconv " QTL_VERSION "\n");
      return 0;
    }
    const bool takesValue = arg == "--plugin" || arg == "-o" || arg == "-d" || arg == "--format" ||
                            arg == "--offset" || arg == "--code-page";
    if (takesValue && i + 1 >= args.size()) return UsageError(TSay::NeedsValue, {arg});
    const std::string value = takesValue ? args[++i] : std::string();
    if (arg == "--plugin") {
      options.plugin = value;
    } else if (arg == "-o") {
      options.output = value;
    } else if (arg == "-d") {
      options.folder = value;
    } else if (arg == "--format") {
      if (value != "png" && value != "bmp") return UsageError(TSay::BadFormat, {value});
      options.format = value == "png" ? TFormat::Png : TFormat::Bmp;
    } else if (arg == "--offset") {
      char* end = nullptr;
      options.offset = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || options.offset < 0) {
        return UsageError(TSay::BadOffset, {value});
      }
    } else if (arg == "--code-page") {
      char* end = nullptr;
      const unsigned long codePage = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || codePage == 0 || codePage > 65535) {
        return UsageError(TSay::BadCodePage, {value});
      }
      options.codePage = static_cast<unsigned>(codePage);
    } else if (arg == "--info") {
      options.infoOnly = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--no-progress") {
      options.drawProgress = false;
    } else if (arg == "--memory") {
      options.fromMemory = true;
    } else {
      return UsageError(TSay::UnknownOption, {arg});
    }
  }
  if (options.files.empty()) return UsageError(TSay::NoFile, {});
  if (!options.output.empty() && !options.folder.empty()) {
    return UsageError(TSay::OutputAndFolder, {});
  }
  if (!options.output.empty()) {
    if (options.files.size() > 1) {
      return UsageError(TSay::OneOutputForMany, {std::to_string(options.files.size())});
    }
    if (EndsWithNoCase(options.output, ".png")) {
      options.format = TFormat::Png;
    } else if (EndsWithNoCase(options.output, ".bmp")) {
      options.format = TFormat::Bmp;
    } else {
      return UsageError(TSay::OutputExtension, {options.output});
    }
  }
  return -1;
}

// --- The plug-in --------------------------------------------------------------------------

struct TPlugin {
  void* module = nullptr;
  TGetPluginInfo getPluginInfo = nullptr;
  TIsSupported isSupported = nullptr;
  TGetPictureInfo getPictureInfo = nullptr;
  TGetPicture getPicture = nullptr;
};

std::string PluginString(const TPlugin& plugin, int number) {
  char buffer[256] = {};
  plugin.getPluginInfo(number, buffer, sizeof buffer - 1);
  return buffer;
}

bool LoadPlugin(const std::string& path, bool show, TPlugin& plugin) {
  plugin.module = LoadModule(path);
  if (plugin.module == nullptr) return Complain(TSay::PluginNotLoaded, {path, LoadFailure()});
  plugin.getPluginInfo =
      reinterpret_cast<TGetPluginInfo>(FindFunction(plugin.module, "GetPluginInfo"));
  plugin.isSupported = reinterpret_cast<TIsSupported>(FindFunction(plugin.module, "IsSupported"));
  plugin.getPictureInfo =
      reinterpret_cast<TGetPictureInfo>(FindFunction(plugin.module, "GetPictureInfo"));
  plugin.getPicture = reinterpret_cast<TGetPicture>(FindFunction(plugin.module, "GetPicture"));
  if (plugin.getPluginInfo == nullptr || plugin.isSupported == nullptr ||
      plugin.getPictureInfo == nullptr || plugin.getPicture == nullptr ||
      PluginString(plugin, 0) != "00IN") {
    return Complain(TSay::NotAPlugin, {path});
  }
  if (!show) return true;
  std::printf("plug-in   %s\n", path.c_str());
  std::printf("  interface %s\n", PluginString(plugin, 0).c_str());
  std::printf("  about     %s\n", PluginString(plugin, 1).c_str());
  std::printf("  formats   %s (%s)\n", PluginString(plugin, 2).c_str(),
              PluginString(plugin, 3).c_str());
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

// --- The picture's blocks -----------------------------------------------------------------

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

// --- The outputs --------------------------------------------------------------------------

// Where the picture of `input` goes: -o's name, or its own name with the
// format's extension, in -d's folder or next to it.
std::string OutputName(const TOptions& options, const std::string& input) {
  if (!options.output.empty()) return options.output;
  const std::string name =
      qtl::tools::Stem(input) + (options.format == TFormat::Png ? ".png" : ".bmp");
  if (!options.folder.empty()) return qtl::tools::Joined(options.folder, name);
  return qtl::tools::FolderOf(input) + name;
}

// An output the same as another's: by the file it stands for when it is
// there, else by its name.
bool SameOutput(const std::string& a, const std::string& b) {
  const qtl::tools::TFileIdentity first = qtl::tools::IdentityOf(a);
  return first.exists ? first == qtl::tools::IdentityOf(b) : a == b;
}

// Each input's output, or empty where it is refused before anything is
// written: an output that is one of the inputs, or that two inputs take.
std::vector<std::string> PlanOutputs(const TOptions& options) {
  std::vector<std::string> outputs;
  std::vector<qtl::tools::TFileIdentity> inputs;
  for (const std::string& file : options.files) {
    outputs.push_back(OutputName(options, file));
    inputs.push_back(qtl::tools::IdentityOf(file));
  }
  std::vector<bool> refused(outputs.size(), false);
  for (size_t i = 0; i < outputs.size(); ++i) {
    const qtl::tools::TFileIdentity output = qtl::tools::IdentityOf(outputs[i]);
    if (std::find(inputs.begin(), inputs.end(), output) != inputs.end()) {
      Complain(TSay::OutputIsInput, {outputs[i]});
      refused[i] = true;
    }
    for (size_t j = 0; j < i; ++j) {
      if (SameOutput(outputs[i], outputs[j]) && !refused[i]) {
        Complain(TSay::OutputTakenTwice, {outputs[i], options.files[j], options.files[i]});
        refused[i] = refused[j] = true;
      }
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (refused[i]) outputs[i].clear();
  }
  return outputs;
}

// Writes the decoded picture at `output`.
bool SavePicture(const TOptions& options, const std::string& output, THLocal info, THLocal bits) {
  const TLockedBlock infoBlock(info);
  const TLockedBlock bitsBlock(bits);
  if (infoBlock.Bytes() == nullptr || bitsBlock.Bytes() == nullptr) {
    return Complain(TSay::MemoryBlock, {output});
  }
  const qtl::tools::TDib dib{infoBlock.Bytes(), infoBlock.Size(), bitsBlock.Bytes(),
                             bitsBlock.Size()};
  TBytes bytes;
  std::string problem;
  const bool encoded = options.format == TFormat::Png ? qtl::tools::PngOfDib(dib, bytes, problem)
                                                      : qtl::tools::BmpOfDib(dib, bytes, problem);
  if (!encoded) return Complain(TSay::BitmapUnknown, {output, problem});
  TFileFailure failure;
  if (!qtl::tools::WriteOutputFile(output, bytes, failure)) {
    ComplainOfOutput(output, failure);
    return false;
  }
  Tell(options.verbose ? TSay::WroteVerbose : TSay::Wrote, {output});
  return true;
}

// --- One picture ----------------------------------------------------------------------------

// The picture's bytes as the plug-in gets them: by the file's name or in
// memory. A name the plug-in's code page cannot hold goes in memory.
struct TSource {
  std::string name;  // in the plug-in's code page
  const char* buf;
  TLongPtr len;
  unsigned flag;
};

TSource SourceOf(const TOptions& options, const std::string& path, const TBytes& bytes) {
  TSource source;
  const size_t start = std::min(static_cast<size_t>(options.offset), bytes.size());
  if (options.fromMemory || !AnsiName(path, source.name)) {
    source.buf = reinterpret_cast<const char*>(bytes.data()) + start;
    source.len = TLongPtr(bytes.size() - start);
    source.flag = qtl::kSourceMemory;
  } else {
    source.buf = source.name.c_str();
    source.len = TLongPtr(options.offset);
    source.flag = qtl::kSourceFile;
  }
  return source;
}

// What the file holds from the offset on, before the plug-in is asked: a
// QTL picture's first bytes, or what the user is told instead.
bool LooksLikeAPicture(const TPlugin& plugin, const std::string& path, const TBytes& bytes,
                       size_t start) {
  const size_t length = start < bytes.size() ? bytes.size() - start : 0;
  if (length == 0) return Complain(TSay::InputEmpty, {path});
  // Viewers hand the probe the first 2 KiB, zero-padded.
  std::vector<char> head(2048, 0);
  std::memcpy(head.data(), bytes.data() + start, std::min(head.size(), length));
  if (plugin.isSupported(path.c_str(), reinterpret_cast<uintptr_t>(head.data())) == 0) {
    return Complain(TSay::InputNotQtl, {path});
  }
  if (length < size_t{qtl::kHeaderAndPaletteSize}) {
    return Complain(TSay::InputTooShort, {path, std::to_string(length)});
  }
  return true;
}

// One picture, as a viewer handles it: true when all went well.
bool ConvertOne(const TPlugin& plugin, const TOptions& options, const std::string& path,
                const std::string& output) {
  const bool describe = options.verbose || options.infoOnly;
  if (describe) qtl::tools::Print(stdout, path + "\n");
  TBytes bytes;
  TFileFailure failure;
  if (!qtl::tools::ReadInputFile(path, bytes, failure)) {
    ComplainOfInput(path, failure);
    return false;
  }
  if (!LooksLikeAPicture(plugin, path, bytes, static_cast<size_t>(options.offset))) return false;
  const TSource source = SourceOf(options, path, bytes);

  qtl::PictureInfo info{};
  const int infoResult = plugin.getPictureInfo(source.buf, source.len, source.flag, &info);
  if (infoResult != 0) {
    ComplainOfResult(path, infoResult);
    return false;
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
    qtl::tools::Print(
        stdout, "  comment   " +
                    Indented(qtl::tools::CommentForTerminal(comment, options.codePage)) + "\n");
  }
  if (options.infoOnly) return true;
  if (output.empty()) return false;  // refused before anything was written

  THLocal bitmapInfo = nullptr;
  THLocal bitmapBits = nullptr;
  TProgressBar bar;
  qtl::ProgressCallback callback = nullptr;
  if (StderrIsTerminal()) callback = options.drawProgress ? &TProgressBar::Callback : &DrawNothing;
  const int result = plugin.getPicture(source.buf, source.len, source.flag, &bitmapInfo,
                                       &bitmapBits, callback, reinterpret_cast<TLongPtr>(&bar));
  bar.End();
  if (result != 0) {
    ComplainOfResult(path, result);
    return false;
  }
  const bool saved = SavePicture(options, output, bitmapInfo, bitmapBits);
  FreeBlock(bitmapInfo);
  FreeBlock(bitmapBits);
  return saved;
}

int Run(const std::vector<std::string>& args) {
  TOptions options;
  if (const int status = ParseArguments(args, options); status >= 0) return status;
  if (options.codePage == 0) options.codePage = qtl::tools::DefaultCommentCodePage();
  if (!qtl::tools::IsKnownCodePage(options.codePage)) {
    Complain(TSay::UnknownCodePage, {std::to_string(options.codePage)});
    return 2;
  }
  if (options.plugin.empty()) options.plugin = qtl::tools::DefaultPluginPath();
  TPlugin plugin;
  if (!LoadPlugin(options.plugin, options.verbose || options.infoOnly, plugin)) return 1;
  const std::vector<std::string> outputs =
      options.infoOnly ? std::vector<std::string>(options.files.size()) : PlanOutputs(options);
  bool allWell = true;
  for (size_t i = 0; i < options.files.size(); ++i) {
    allWell = ConvertOne(plugin, options, options.files[i], outputs[i]) && allWell;
  }
  UnloadModule(plugin.module);
  return allWell ? 0 : 1;
}

}  // namespace

#if defined(_WIN32)
// The command line as UTF-16, which holds every file name.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(qtl::tools::Utf8Of(argv[i]));
  const int status = Run(args);
  if (status != 0) qtl::tools::KeepTheConsoleAfterAFailure();
  return status;
}
#else
int main(int argc, char** argv) {
  // The comments are shown in the locale's encoding.
  std::setlocale(LC_CTYPE, "");
  return Run(std::vector<std::string>(argv, argv + argc));
}
#endif
