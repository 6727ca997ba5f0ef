// The module as COM drives it: the class factory, the counts behind
// DllCanUnloadNow, objects that outlive each other, hundreds of load and
// unload cycles that cost the process nothing, and eight threads of the
// multi-threaded apartment decoding at once.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/process_usage.h"
#include "wic_client.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

using TDllGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using TDllCanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// qtlwic.dll loaded by hand, beside the test program, as COM loads it.
class TCodecModule {
 public:
  // When the load fails, both function pointers keep their null initializers, so Complete() tells
  // a missing DLL and a missing export apart from a usable module in one check.
  TCodecModule() : module_(LoadLibraryA((ProgramFolder() + "qtlwic.dll").c_str())) {
    if (module_ == nullptr) return;
    // The detour through void* avoids the warning compilers give for a direct cast between unlike
    // function types.
    getClassObject_ = reinterpret_cast<TDllGetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    canUnloadNow_ = reinterpret_cast<TDllCanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
  }
  // Code and vtables of the codec's objects go with the module, so COM pointers from it must be
  // released first. The tests declare the module before such pointers, which makes it the last to
  // be destroyed.
  ~TCodecModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // A copy would call FreeLibrary a second time for a single LoadLibraryA.
  TCodecModule(const TCodecModule&) = delete;
  TCodecModule& operator=(const TCodecModule&) = delete;

  // Must hold before GetClassObject or CanUnloadNow is called: both go through their pointer
  // unchecked.
  bool Complete() const { return getClassObject_ != nullptr && canUnloadNow_ != nullptr; }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
    return getClassObject_(clsid, iid, object);
  }
  HRESULT CanUnloadNow() const { return canUnloadNow_(); }

 private:
  HMODULE module_;
  TDllGetClassObject getClassObject_ = nullptr;
  TDllCanUnloadNow canUnloadNow_ = nullptr;
};

TBytes Fixture(int32_t width, int32_t height, bool coded) {
  return qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(width, height, coded));
}

// Initialize on a memory stream over `memory`, GetFrame and one CopyPixels.
HRESULT DecodeOnce(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, TBytes& memory,
                   TBytes& pixels) {
  // Each step runs only if the ones before it succeeded, so the result is the first failure;
  // `pixels` is left alone unless the size was read.
  TCom<IWICStream> stream;
  HRESULT hr = MemoryStream(factory, memory, stream);
  if (SUCCEEDED(hr)) hr = decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand);
  TCom<IWICBitmapFrameDecode> frame;
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.Out());
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  if (SUCCEEDED(hr)) {
    // One byte per pixel with the width as stride: a 13 x 7 picture takes 91 bytes. A null
    // rectangle below asks for the whole picture.
    pixels.assign(size_t{width} * height, 0);
    hr = frame->CopyPixels(nullptr, width, UINT(pixels.size()), pixels.data());
  }
  return hr;
}

class WicModuleTest : public WicTest {};

// References are given up one at a time, and CanUnloadNow is asked at each stage: with only a
// factory held, then a decoder, a frame, and finally nothing but a server lock.
TEST_F(WicModuleTest, CountsLiveObjectsAndLocks) {
  TCodecModule codec;
  ASSERT_TRUE(codec.Complete());
  TCom<IClassFactory> factory;
  // Starts as a non-null value, so that the refused call is seen to clear it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(codec.GetClassObject(CLSID_WICImagingFactory, IID_IClassFactory, &none),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(codec.GetClassObject(qtl::wic::kDecoderClsid, IID_IClassFactory, nullptr), E_POINTER);
  ASSERT_HRESULT_SUCCEEDED(
      codec.GetClassObject(qtl::wic::kDecoderClsid, IID_IClassFactory, factory.OutVoid()));
  EXPECT_EQ(codec.CanUnloadNow(), S_FALSE) << "a factory is held";

  TCom<IUnknown> aggregated;
  // Any non-null outer object asks for aggregation; the factory itself is simply one at hand.
  EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_IUnknown, aggregated.OutVoid()),
            CLASS_E_NOAGGREGATION);
  TCom<IUnknown> wrong;
  // A decoder has no IClassFactory, so creation fails at the interface query. An object left over
  // from this would keep the count up and spoil the S_OK further down.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, wrong.OutVoid()), E_NOINTERFACE);
  EXPECT_EQ(wrong.Get(), nullptr);

  TCom<IWICBitmapDecoder> decoder;
  ASSERT_HRESULT_SUCCEEDED(
      factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.OutVoid()));
  // From here the decoder alone has to keep the module in use.
  factory.Reset();
  EXPECT_EQ(codec.CanUnloadNow(), S_FALSE) << "a decoder lives";

  TBytes memory = Fixture(13, 7, true);
  TCom<IWICStream> stream;
  ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory_.Get(), memory, stream));
  ASSERT_HRESULT_SUCCEEDED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand));
  TCom<IWICBitmapFrameDecode> frame;
  ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.Out()));
  // The frame answers for the decoder, and holds it.
  TCom<IWICBitmapSource> source;
  ASSERT_HRESULT_SUCCEEDED(frame->QueryInterface(IID_IWICBitmapSource, source.OutVoid()));
  TCom<IWICBitmapDecoder> notAFrame;
  EXPECT_EQ(frame->QueryInterface(IID_IWICBitmapDecoder, notAFrame.OutVoid()), E_NOINTERFACE);
  // The test drops its decoder and stream before any pixel is copied, so the copy must work from
  // what the frame itself keeps alive.
  decoder.Reset();
  stream.Reset();
  // 13 x 7 pixels at a stride of 13: exactly 91 bytes.
  TBytes pixels(91);
  EXPECT_HRESULT_SUCCEEDED(source->CopyPixels(nullptr, 13, 91, pixels.data()));
  // `source` is a second reference to the frame; after this only `frame` holds it.
  source.Reset();
  EXPECT_EQ(codec.CanUnloadNow(), S_FALSE) << "a frame lives";
  frame.Reset();
  EXPECT_EQ(codec.CanUnloadNow(), S_OK);

  ASSERT_HRESULT_SUCCEEDED(
      codec.GetClassObject(qtl::wic::kDecoderClsid, IID_IClassFactory, factory.OutVoid()));
  // The lock belongs to the module and not to the factory it was made through: it outlasts this
  // factory, and another one undoes it below.
  EXPECT_HRESULT_SUCCEEDED(factory->LockServer(TRUE));
  factory.Reset();
  EXPECT_EQ(codec.CanUnloadNow(), S_FALSE) << "the server is locked";
  ASSERT_HRESULT_SUCCEEDED(
      codec.GetClassObject(qtl::wic::kDecoderClsid, IID_IClassFactory, factory.OutVoid()));
  EXPECT_HRESULT_SUCCEEDED(factory->LockServer(FALSE));
  factory.Reset();
  EXPECT_EQ(codec.CanUnloadNow(), S_OK);
}

// Load, decode a good and a broken picture, unload: again and again. Each
// decoder's block is 128 KiB, so a block left behind would show.
TEST_F(WicModuleTest, LoadDecodeUnloadCyclesCostNothing) {
  // 512 x 256 at a byte per pixel is 131072 bytes, the 128 KiB named above.
  TBytes good = Fixture(512, 256, true);
  TBytes broken = good;
  // Three bytes short, so that the stream runs out and decoding ends in WINCODEC_ERR_STREAMREAD.
  broken.resize(broken.size() - 3);
  // Reports by its return value, because the ASSERT macros return void and cannot stand in a
  // lambda that returns bool.
  const auto cycle = [&] {
    TCodecModule codec;
    if (!codec.Complete()) return false;
    bool ok = true;
    {
      // The inner block releases the factory and the decoders before CanUnloadNow is asked.
      TCom<IClassFactory> factory;
      ok = SUCCEEDED(
          codec.GetClassObject(qtl::wic::kDecoderClsid, IID_IClassFactory, factory.OutVoid()));
      for (TBytes* bytes : {&good, &broken}) {
        TCom<IWICBitmapDecoder> decoder;
        TBytes pixels;
        // Testing `ok` first keeps a null factory from being used when GetClassObject failed.
        ok = ok &&
             SUCCEEDED(factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.OutVoid()));
        const HRESULT hr = ok ? DecodeOnce(factory_.Get(), decoder.Get(), *bytes, pixels) : E_FAIL;
        ok = ok && hr == (bytes == &good ? S_OK : WINCODEC_ERR_STREAMREAD);
      }
    }
    return ok && codec.CanUnloadNow() == S_OK;
  };
  // Warm-up: what the process allocates once and keeps is in place before the first measurement.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(cycle());
  const TProcessUsage before = MeasureProcess();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
  const TProcessUsage after = MeasureProcess();
  EXPECT_EQ(after.nextTlsIndex, before.nextTlsIndex);
  EXPECT_EQ(after.nextHandle, before.nextHandle);
  // One 128 KiB block lost per cycle would add 37.5 MiB over 300 cycles, far above the 8 MiB
  // allowed for noise.
  EXPECT_LT(after.pagefileUsage, before.pagefileUsage + (8u << 20))
      << before.pagefileUsage << " -> " << after.pagefileUsage;
}

// Decoding takes the 8-bit pixel block and a small constant beyond the
// client's own buffer. Run first in a process of its own, so that no earlier
// peak hides this one.
TEST(WicMemory, PeakIsThePixelBlockAndASmallConstant) {
  // Declared first, so that COM is left only after the factory and the other pointers are gone.
  TComApartment com;
  ASSERT_HRESULT_SUCCEEDED(com.Result());
  TCom<IWICImagingFactory> factory;
  ASSERT_HRESULT_SUCCEEDED(CreateFactory(factory));
  constexpr int32_t kSide = 2048;
  constexpr size_t kBlock = size_t{kSide} * kSide;  // the stride is the width
  qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(kSide, kSide, true);
  TBytes memory = qtl::writer::WriteQtl(picture);
  TBytes buffer(kBlock, 1);  // the client's, touched before
  // Everything but the decode once, so that the measurement sees the decode alone.
  for (int round = 0; round < 2; ++round) {
    TCom<IWICStream> stream;
    TCom<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory.Get(), memory, stream));
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(qtl::wic::kDecoderClsid, nullptr,
                                              CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                              decoder.OutVoid()));
    ASSERT_HRESULT_SUCCEEDED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand));
    TCom<IWICBitmapFrameDecode> frame;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.Out()));
    PROCESS_MEMORY_COUNTERS before{};
    ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    // The first round stops short of CopyPixels; it only warms up the stream, the decoder and the
    // measuring call.
    if (round == 0) continue;
    ASSERT_HRESULT_SUCCEEDED(frame->CopyPixels(nullptr, kSide, UINT(kBlock), buffer.data()));
    PROCESS_MEMORY_COUNTERS after{};
    ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
    // A process's peak never falls. Unless the old peak is less than 2 MiB above present usage, a
    // 4 MiB pixel block might not stand out in it.
    ASSERT_LT(before.PeakPagefileUsage, before.PagefileUsage + kBlock / 2)
        << "an earlier peak would hide this one";
    // The block is 2048 x 2048 bytes, 4 MiB, and 512 KiB is the allowance; a second copy of the
    // pixels would break the limit.
    EXPECT_LE(after.PeakPagefileUsage, before.PagefileUsage + kBlock + (512u << 10))
        << before.PagefileUsage << " -> peak " << after.PeakPagefileUsage;
  }
}

// Eight threads of the multi-threaded apartment: each its own decoders of
// different pictures through the shared factory, and then all at once on the
// frames of one decoder, which decodes its pixels once for all of them.
TEST_F(WicModuleTest, EightThreadsInTheMta) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<TBytes> files;
  std::vector<TPluginDecode> alone;
  for (int t = 0; t < kThreads; ++t) {
    // Sizes run from 17 x 5 to 108 x 54 and no two are alike, so pixels handed to the wrong thread
    // cannot match by chance.
    files.push_back(Fixture(17 + 13 * t, 5 + 7 * t, t % 2 == 0));
    // The plug-in's result, decoded before any thread starts, is what the WIC results are compared
    // with.
    alone.push_back(DecodeWithPlugin(plugin_, files.back()));
    ASSERT_EQ(alone.back().result, 0);
  }
  // Threads only count failures; the assertions are made on the main thread after the join.
  std::atomic<int> mismatches{0};
  std::atomic<int> ready{0};
  // Starts the threads and holds them at a gate until all eight have arrived, so that their work
  // overlaps.
  const auto run = [&](auto&& work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        TComApartment apartment;
        if (FAILED(apartment.Result())) ++mismatches;
        // Counted even when the apartment failed, or the other threads would wait at the gate
        // forever.
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        work(t);
      });
    }
    for (auto& thread : threads) thread.join();
    // Only after the join: a thread still at the gate would see zero and never leave it.
    ready = 0;
  };

  run([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      // Threads in the same round take different files, and 40 rounds lead each thread through the
      // eight files five times.
      const size_t which = size_t(t + round) % files.size();
      TWicDecode decoded =
          DecodeWithWic(factory_.Get(), TWicSource::MemoryStream, files[which], std::string());
      if (FAILED(decoded.pixels) || !(decoded.picture == alone[which].picture)) ++mismatches;
    }
  });
  EXPECT_EQ(mismatches, 0);

  // A fresh decoder every round, so that the threads meet an undecoded picture ten times and not
  // just once.
  for (int round = 0; round < 10; ++round) {
    const size_t which = size_t(round) % files.size();
    TBytes memory = files[which];
    TCom<IWICStream> stream;
    TCom<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(DecoderFromMemory(factory_.Get(), memory, stream, decoder));
    run([&](int) {
      TWicDecode decoded;
      ReadFrame(decoder.Get(), decoded);
      if (FAILED(decoded.pixels) || !(decoded.picture == alone[which].picture)) ++mismatches;
    });
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace qtltest
