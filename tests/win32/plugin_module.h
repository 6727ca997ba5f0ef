// What the Windows test programs share: the five exports as a host declares
// them, the module loaded from beside the test program, temporary files and
// local-heap block contents.
#pragma once

#include <malloc.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qtltest {

// The host's view of the interface. A 32-bit host passes 32-bit arguments and
// every function removes its own; a 64-bit host passes len, lData and dw as
// pointer-sized values and loads qtlimp.sph, which has UTF-16 entry points too.
using ProgressCallback = int(__stdcall*)(int nNum, int nDenom, LONG_PTR lData);

#if defined(_WIN64)
inline constexpr const char* kPluginFile = "qtlimp.sph";
#else
inline constexpr const char* kPluginFile = "qtlimp.spi";
#endif

#pragma pack(push, 1)
struct PictureInfo {
  LONG left;
  LONG top;
  LONG width;
  LONG height;
  WORD x_density;
  WORD y_density;
  SHORT colorDepth;
#if defined(_WIN64)
  BYTE padding[2];  // keeps the 8-byte handle at offset 24
#endif
  HLOCAL hInfo;
};
#pragma pack(pop)
#if defined(_WIN64)
static_assert(sizeof(PictureInfo) == 32 && offsetof(PictureInfo, hInfo) == 24);
#else
static_assert(sizeof(PictureInfo) == 26, "the host's record is packed");
#endif

using GetPluginInfoFn = int(__stdcall*)(int infono, char* buf, int buflen);
using IsSupportedFn = int(__stdcall*)(const char* filename, DWORD_PTR dw);
using GetPictureInfoFn = int(__stdcall*)(const char* buf, LONG_PTR len, unsigned int flag,
                                         PictureInfo* lpInfo);
using GetPictureFn = int(__stdcall*)(const char* buf, LONG_PTR len, unsigned int flag,
                                     HLOCAL* pHBInfo, HLOCAL* pHBm, ProgressCallback callback,
                                     LONG_PTR lData);
using GetPreviewFn = GetPictureFn;

using GetPluginInfoWFn = int(__stdcall*)(int infono, wchar_t* buf, int buflen);
using IsSupportedWFn = int(__stdcall*)(const wchar_t* filename, DWORD_PTR dw);
using GetPictureInfoWFn = int(__stdcall*)(const wchar_t* buf, LONG_PTR len, unsigned int flag,
                                          PictureInfo* lpInfo);
using GetPictureWFn = int(__stdcall*)(const wchar_t* buf, LONG_PTR len, unsigned int flag,
                                      HLOCAL* pHBInfo, HLOCAL* pHBm, ProgressCallback callback,
                                      LONG_PTR lData);

// The folder of the running test program, with a trailing backslash.
inline std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// The plug-in built beside the test program.
inline std::string PluginPath() {
  return ProgramFolder() + kPluginFile;
}

// The module and its five exports, looked up by name. Unloaded on destruction.
class TPluginModule {
 public:
  TPluginModule() : module_(LoadLibraryA(PluginPath().c_str())) {
    if (module_ == nullptr) return;
    GetPluginInfo = Lookup<GetPluginInfoFn>("GetPluginInfo");
    IsSupported = Lookup<IsSupportedFn>("IsSupported");
    GetPictureInfo = Lookup<GetPictureInfoFn>("GetPictureInfo");
    GetPicture = Lookup<GetPictureFn>("GetPicture");
    GetPreview = Lookup<GetPreviewFn>("GetPreview");
    GetPluginInfoW = Lookup<GetPluginInfoWFn>("GetPluginInfoW");
    IsSupportedW = Lookup<IsSupportedWFn>("IsSupportedW");
    GetPictureInfoW = Lookup<GetPictureInfoWFn>("GetPictureInfoW");
    GetPictureW = Lookup<GetPictureWFn>("GetPictureW");
    GetPreviewW = Lookup<GetPictureWFn>("GetPreviewW");
  }
  ~TPluginModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  TPluginModule(const TPluginModule&) = delete;
  TPluginModule& operator=(const TPluginModule&) = delete;

  HMODULE Handle() const { return module_; }
  bool Complete() const {
    return module_ != nullptr && GetPluginInfo != nullptr && IsSupported != nullptr &&
           GetPictureInfo != nullptr && GetPicture != nullptr && GetPreview != nullptr;
  }

  GetPluginInfoFn GetPluginInfo = nullptr;
  IsSupportedFn IsSupported = nullptr;
  GetPictureInfoFn GetPictureInfo = nullptr;
  GetPictureFn GetPicture = nullptr;
  GetPreviewFn GetPreview = nullptr;
  // The UTF-16 entry points: only qtlimp.sph has them.
  GetPluginInfoWFn GetPluginInfoW = nullptr;
  IsSupportedWFn IsSupportedW = nullptr;
  GetPictureInfoWFn GetPictureInfoW = nullptr;
  GetPictureWFn GetPictureW = nullptr;
  GetPictureWFn GetPreviewW = nullptr;

 private:
  template <typename TFn>
  TFn Lookup(const char* name) {
    return reinterpret_cast<TFn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  HMODULE module_;
};

// A fixture that holds the module loaded for the whole test.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.Complete())
        << "cannot load " << PluginPath() << " (error " << GetLastError() << ")";
  }

  TPluginModule plugin_;
};

// A unique file name in the temporary folder; the process id keeps parallel
// runs of one program apart.
inline std::string TempFileName(const std::string& tag) {
  static unsigned serial = 0;
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "qtltest_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(++serial) + "_" + tag + ".qtl";
}

// A temporary file holding the given bytes; deleted on destruction.
class TTempFile {
 public:
  explicit TTempFile(const std::vector<uint8_t>& bytes, const std::string& tag = "file")
      : path_(TempFileName(tag)) {
    const HANDLE file =
        CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    written_ = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                           &written, nullptr) &&
                                 written == bytes.size());
    CloseHandle(file);
  }
  ~TTempFile() { DeleteFileA(path_.c_str()); }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  bool Written() const { return written_; }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
  bool written_ = false;
};

// A name in the temporary folder that no file has.
inline std::string MissingFileName() {
  const std::string name = TempFileName("missing");
  DeleteFileA(name.c_str());
  return name;
}

// Two files the module cannot open: one that does not exist, and one the host
// itself holds open (the module's open grants no sharing). Release() lets go
// of the held one, which then opens.
class TUnopenableFiles {
 public:
  struct TCase {
    const char* name;
    const char* path;
  };

  explicit TUnopenableFiles(const std::vector<uint8_t>& bytes)
      : held_(bytes, "held"), missing_(MissingFileName()) {
    handle_ = CreateFileA(held_.Path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~TUnopenableFiles() { Release(); }
  TUnopenableFiles(const TUnopenableFiles&) = delete;
  TUnopenableFiles& operator=(const TUnopenableFiles&) = delete;

  bool Ready() const { return held_.Written() && handle_ != INVALID_HANDLE_VALUE; }
  std::vector<TCase> Cases() const {
    return {{"missing file", missing_.c_str()}, {"file the host holds open", held_.Path()}};
  }
  const char* HeldPath() const { return held_.Path(); }
  bool Release() {
    const bool closed = handle_ != INVALID_HANDLE_VALUE && CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  TTempFile held_;
  std::string missing_;
  HANDLE handle_;
};

// The bytes of the C heap's blocks in use, which the modules' own allocations
// come from (they share the C library's DLL with the test programs).
inline size_t HeapBytesInUse() {
  _HEAPINFO entry{};
  size_t used = 0;
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
}

// The contents of a local-heap block, read through a lock that is released again.
inline std::vector<uint8_t> BlockBytes(HLOCAL block) {
  const SIZE_T size = LocalSize(block);
  if (size == 0) return {};
  const void* address = LocalLock(block);
  if (address == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(address);
  std::vector<uint8_t> copy(bytes, bytes + size);
  LocalUnlock(block);
  return copy;
}

}  // namespace qtltest
