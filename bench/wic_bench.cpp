// The WIC codec against GetPicture on the benchmark's 4096 x 4096 pictures:
// creating the decoder through WIC's factory and one whole-frame CopyPixels
// into the client's buffer, against GetPicture of the plug-in module on the
// same file, from memory and from a file. The codec decodes into memory of
// its own and copies once into the client's buffer; the target is 1.5 x
// GetPicture.
//
// The codec must be registered in the prefix first (bench/wic_run.sh does it
// with regsvr32); the program checks that WIC chose it.
//
// The cases are run in rounds, each round running every case once, until at
// least 15 rounds and 8 seconds have passed (at most 200 rounds), after two
// warm-up rounds. WIC is timed with a client buffer allocated for the call
// and not touched before CopyPixels (as GetPicture's block is new), with one
// that the client keeps from picture to picture, and with the codec made
// directly (CoCreateInstance and Initialize), which shows what the factory's
// search for a decoder costs.
//
//   qtl_bench_wic.exe
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/shapes.h"
#include "bench/timing_win32.h"
#include "wic/qtlwic_guids.h"

namespace {

using namespace qtl::bench;
using TGetPicture = int(__stdcall*)(const char* buf, LONG_PTR len, unsigned int flag,
                                    HLOCAL* pHBInfo, HLOCAL* pHBm, void* callback, LONG_PTR lData);

struct TPicture {
  std::string label;
  std::vector<uint8_t> pixels;  // bottom row first, as stored
  std::vector<uint8_t> file;
  std::wstring path;
};

// GetPicture from memory or from the file; the blocks are freed at once.
bool GetPictureOnce(TGetPicture getPicture, const TPicture& picture, bool fromFile) {
  HLOCAL info = nullptr;
  HLOCAL bits = nullptr;
  const std::string path(picture.path.begin(), picture.path.end());
  const int result = fromFile ? getPicture(path.c_str(), 0, 0, &info, &bits, nullptr, 0)
                              : getPicture(reinterpret_cast<const char*>(picture.file.data()),
                                           static_cast<LONG_PTR>(picture.file.size()), 1, &info,
                                           &bits, nullptr, 0);
  if (result != 0) return false;
  LocalFree(info);
  LocalFree(bits);
  return true;
}

// The decoder from the factory and one whole-frame CopyPixels into a fresh
// buffer; with `check`, the rows are compared with the picture's.
enum class TWay {
  Factory,      // CreateDecoderFromFilename / CreateDecoderFromStream, a fresh client buffer
  FactoryWarm,  // the same into a client buffer used before
  CodecDirect,  // CoCreateInstance of the codec and Initialize: no factory lookup
};

bool WicOnce(IWICImagingFactory* factory, const TPicture& picture, bool fromFile, TWay way,
             bool check = false) {
  IWICBitmapDecoder* decoder = nullptr;
  IWICStream* stream = nullptr;
  HRESULT hr;
  if (way == TWay::CodecDirect) {
    hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) {
      hr = fromFile ? stream->InitializeFromFilename(picture.path.c_str(), GENERIC_READ)
                    : stream->InitializeFromMemory(const_cast<BYTE*>(picture.file.data()),
                                                   static_cast<DWORD>(picture.file.size()));
    }
    if (SUCCEEDED(hr)) {
      hr = CoCreateInstance(qtl::wic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IWICBitmapDecoder, reinterpret_cast<void**>(&decoder));
    }
    if (SUCCEEDED(hr)) hr = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
  } else if (fromFile) {
    hr = factory->CreateDecoderFromFilename(picture.path.c_str(), nullptr, GENERIC_READ,
                                            WICDecodeMetadataCacheOnDemand, &decoder);
  } else {
    hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) {
      hr = stream->InitializeFromMemory(const_cast<BYTE*>(picture.file.data()),
                                        static_cast<DWORD>(picture.file.size()));
    }
    if (SUCCEEDED(hr)) {
      hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                            &decoder);
    }
  }
  IWICBitmapFrameDecode* frame = nullptr;
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  // The warm buffer is the client's own, kept for the whole run.
  static BYTE* const warm = static_cast<BYTE*>(std::malloc(kPixelBytes));
  BYTE* buffer = way == TWay::Factory ? static_cast<BYTE*>(std::malloc(kPixelBytes)) : warm;
  if (buffer == nullptr) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = frame->CopyPixels(nullptr, kSide, kPixelBytes, buffer);
  bool ok = SUCCEEDED(hr);
  if (ok && check) {
    GUID container{};
    ok = SUCCEEDED(decoder->GetContainerFormat(&container)) &&
         IsEqualGUID(container, qtl::wic::kContainerFormatQtl);
    for (int32_t y = 0; ok && y < kSide; ++y) {
      ok = std::memcmp(buffer + size_t(y) * kSide,
                       picture.pixels.data() + size_t(kSide - 1 - y) * kSide, kSide) == 0;
    }
  }
  if (buffer != warm) std::free(buffer);
  if (frame != nullptr) frame->Release();
  if (decoder != nullptr) decoder->Release();
  if (stream != nullptr) stream->Release();
  return ok;
}

struct TCase {
  std::string name;
  std::function<bool()> once;
  std::vector<double> samples;
};

bool WriteWholeFile(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return ok;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
    std::fprintf(stderr, "no WIC imaging factory\n");
    return 1;
  }
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) return 1;
  std::string folder(self, length);
  folder.resize(folder.find_last_of("\\/") + 1);
  const HMODULE plugin = LoadLibraryA((folder + QTL_BENCH_MODULE).c_str());
  const auto getPicture = plugin == nullptr ? nullptr
                                            : reinterpret_cast<TGetPicture>(reinterpret_cast<void*>(
                                                  GetProcAddress(plugin, "GetPicture")));
  if (getPicture == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", QTL_BENCH_MODULE);
    return 1;
  }

  wchar_t temp[MAX_PATH];
  if (GetTempPathW(MAX_PATH, temp) == 0) return 1;
  const std::wstring prefix =
      std::wstring(temp) + L"qtl-wic-bench-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  std::vector<TPicture> pictures;
  pictures.push_back({"sprite_raw", MakePixels(TShape::Sprite), {}, {}});
  pictures.back().file = MakeQtlFile(pictures.back().pixels, false);
  for (TShape shape : kShapes) {
    pictures.push_back({ShapeName(shape), MakePixels(shape), {}, {}});
    pictures.back().file = MakeQtlFile(pictures.back().pixels, true);
  }
  bool ok = true;
  for (auto& picture : pictures) {
    picture.path = prefix + std::wstring(picture.label.begin(), picture.label.end()) + L".qtl";
    ok = ok && WriteWholeFile(picture.path, picture.file);
    // The codec in use is ours, and delivers the picture's rows, top row first.
    for (bool fromFile : {false, true}) {
      if (!WicOnce(factory, picture, fromFile, TWay::Factory, true)) {
        std::fprintf(stderr, "WIC did not decode %s through qtlwic (is it registered?)\n",
                     picture.label.c_str());
        ok = false;
      }
    }
  }

  // Per picture and source: GetPicture, then WIC three ways (see TWay).
  constexpr size_t kWays = 4;
  std::vector<TCase> cases;
  for (const auto& picture : pictures) {
    const TPicture* p = &picture;
    for (bool fromFile : {false, true}) {
      const std::string source = std::string(fromFile ? "file/" : "memory/") + p->label;
      cases.push_back(
          {"GetPicture " + source, [=] { return GetPictureOnce(getPicture, *p, fromFile); }, {}});
      cases.push_back({"  WIC, fresh client buffer",
                       [=] { return WicOnce(factory, *p, fromFile, TWay::Factory); },
                       {}});
      cases.push_back({"  WIC, client buffer reused",
                       [=] { return WicOnce(factory, *p, fromFile, TWay::FactoryWarm); },
                       {}});
      cases.push_back({"  codec alone, buffer reused",
                       [=] { return WicOnce(factory, *p, fromFile, TWay::CodecDirect); },
                       {}});
    }
  }
  const double started = Now();
  ok = ok && RunRounds(cases, 8.0);
  if (ok) {
    const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    std::printf("qtlwic.dll against %s GetPicture under %s, %d x %d pictures\n", QTL_BENCH_MODULE,
                wine ? "Wine" : "Windows", kSide, kSide);
    std::printf("%zu rounds in %.1f s; medians, ratios by medians (and by 10th percentiles)\n",
                cases[0].samples.size(), Now() - started);
    std::printf(
        "The target (1.5 x GetPicture) is for the decoder from the factory and one\n"
        "whole-frame CopyPixels into the client's own buffer; a fresh buffer adds the\n"
        "first touch of its pages, which the client pays with any decoder.\n");
    for (size_t i = 0; i + kWays <= cases.size(); i += kWays) {
      const TCase& reference = cases[i];
      std::printf("\n  %-30s %8.3f ms\n", reference.name.c_str(),
                  Quantile(reference.samples, 0.5) * 1e3);
      for (size_t k = 1; k < kWays; ++k) {
        const TCase& wic = cases[i + k];
        const double ratio = Quantile(wic.samples, 0.5) / Quantile(reference.samples, 0.5);
        std::printf("  %-30s %8.3f ms  %5.2f x GetPicture (p10 %5.2f)%s\n", wic.name.c_str(),
                    Quantile(wic.samples, 0.5) * 1e3, ratio,
                    Quantile(wic.samples, 0.1) / Quantile(reference.samples, 0.1),
                    k != 2         ? ""
                    : ratio <= 1.5 ? "  <= 1.5 met"
                                   : "  <= 1.5 MISSED");
      }
    }
  } else {
    std::fprintf(stderr, "a case failed; no figures\n");
  }
  for (const auto& picture : pictures) DeleteFileW(picture.path.c_str());
  factory->Release();
  FreeLibrary(plugin);
  CoUninitialize();
  return ok ? 0 : 1;
}
