// A client's stream that raises a structured exception through the codec, as
// a host's stream implementation may: the client's own handler gets it, and
// the decoder is left usable and whole: its lock free, its block and the
// stream let go, nothing alive once the client releases it.
#include <cstdlib>

#include "forwarding_stream.h"
#include "frame_handler.h"
#include "wic_client.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

constexpr DWORD kHostException = 0xE0517402;  // a structured exception of the client's own

using TDllGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using TDllCanUnloadNow = HRESULT(STDAPICALLTYPE*)();

// A memory stream whose Read raises on the given call (1 = the first).
class TRaisingStream final : public TForwardingStream {
 public:
  TRaisingStream(IStream* inner, int raiseAtRead)
      : TForwardingStream(inner), raiseAt_(raiseAtRead) {}

  // Raises on the `later`-th read from now on (1 = the next one).
  void RaiseAfter(int later) { raiseAt_ = reads_ + later; }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
    if (++reads_ == raiseAt_) RaiseException(kHostException, 0, 0, nullptr);
    return inner_->Read(buffer, count, read);
  }

 private:
  int raiseAt_;
  int reads_ = 0;
};

struct TCall {
  IWICBitmapDecoder* decoder;
  IStream* stream;
  IWICBitmapFrameDecode* frame;
  TBytes* pixels;
  HRESULT result = E_UNEXPECTED;  // stays when the call did not return
};

void CallInitialize(void* argument) {
  auto& call = *static_cast<TCall*>(argument);
  call.result = call.decoder->Initialize(call.stream, WICDecodeMetadataCacheOnDemand);
}

void CallCopyPixels(void* argument) {
  auto& call = *static_cast<TCall*>(argument);
  call.result = call.frame->CopyPixels(nullptr, 13, UINT(call.pixels->size()), call.pixels->data());
}

struct TThreadCall {
  void (*call)(void*);
  TCall* arguments;
};

DWORD WINAPI RunCall(void* argument) {
  const auto& thread = *static_cast<TThreadCall*>(argument);
  TComApartment apartment;
  thread.call(thread.arguments);
  return 0;
}

// The call on a thread of its own: a lock left held would stop it for good.
HRESULT WithinTenSeconds(void (*call)(void*), TCall& arguments) {
  arguments.result = E_UNEXPECTED;
  TThreadCall thread{call, &arguments};
  const HANDLE handle = CreateThread(nullptr, 0, &RunCall, &thread, 0, nullptr);
  if (handle == nullptr) return E_FAIL;
  const DWORD waited = WaitForSingleObject(handle, 10000);
  CloseHandle(handle);
  // A thread that is still blocked stays so; the test has failed then.
  return waited == WAIT_OBJECT_0 ? arguments.result : E_PENDING;
}

class WicUnwindTest : public WicTest {
 protected:
  void SetUp() override {
    WicTest::SetUp();
    module_ = LoadLibraryA((ProgramFolder() + "qtlwic.dll").c_str());
    ASSERT_NE(module_, nullptr);
    const auto getClassObject = reinterpret_cast<TDllGetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    canUnloadNow_ = reinterpret_cast<TDllCanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    ASSERT_HRESULT_SUCCEEDED(
        getClassObject(qtl::wic::kDecoderClsid, IID_IClassFactory, classFactory_.OutVoid()));
    ASSERT_HRESULT_SUCCEEDED(
        classFactory_->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder_.OutVoid()));
    ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory_.Get(), memory_, inner_));
  }
  void TearDown() override {
    decoder_.Reset();
    classFactory_.Reset();
    if (canUnloadNow_ != nullptr) {
      EXPECT_EQ(canUnloadNow_(), S_OK) << "an object lives on";
    }
    if (module_ != nullptr) FreeLibrary(module_);
  }

  TBytes memory_ = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(13, 7, true));
  HMODULE module_ = nullptr;
  TDllCanUnloadNow canUnloadNow_ = nullptr;
  TCom<IClassFactory> classFactory_;
  TCom<IWICBitmapDecoder> decoder_;
  TCom<IWICStream> inner_;
};

TEST_F(WicUnwindTest, AnExceptionInInitializeLeavesTheDecoderFree) {
  TRaisingStream raising(inner_.Get(), 1);
  TCall call{decoder_.Get(), &raising, nullptr, nullptr};
  EXPECT_EQ(CallCatchingStructured(&CallInitialize, &call), kHostException);
  EXPECT_EQ(call.result, E_UNEXPECTED) << "Initialize returned instead of letting it go on";
  EXPECT_EQ(raising.References(), 1u);
  // The lock is free and nothing was kept: a good stream initialises.
  TCall again{decoder_.Get(), inner_.Get(), nullptr, nullptr};
  EXPECT_EQ(WithinTenSeconds(&CallInitialize, again), S_OK);
}

// The header and the palette are read in Initialize. The raise comes with
// the decode's first read, of the block header, or with its second, the first
// of the coded data, once the decoder reads the stream ahead into a buffer:
// that goes too (each round would leave 64 KiB behind otherwise).
TEST_F(WicUnwindTest, AnExceptionWhileDecodingEndsTheDecodeAndLeavesNothing) {
  // The heap walk sees the codec's allocations: both come from the C library's DLL.
  const size_t heapUnused = HeapBytesInUse();
  void* volatile probe = std::malloc(64u << 10);  // volatile: the pair is not optimised away
  ASSERT_GE(HeapBytesInUse(), heapUnused + (64u << 10)) << "the heap walk sees no allocation";
  std::free(probe);
  constexpr size_t kRounds = 64;
  for (int decodeRead : {1, 2}) {
    SCOPED_TRACE(decodeRead);
    size_t heapBefore = 0;
    for (size_t round = 0; round <= kRounds && !HasFailure(); ++round) {
      if (round == 1) heapBefore = HeapBytesInUse();  // after the heaps' first growth
      TCom<IWICBitmapDecoder> decoder;
      ASSERT_HRESULT_SUCCEEDED(
          classFactory_->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.OutVoid()));
      LARGE_INTEGER start;
      start.QuadPart = 0;
      ASSERT_HRESULT_SUCCEEDED(inner_->Seek(start, STREAM_SEEK_SET, nullptr));
      TRaisingStream raising(inner_.Get(), 0);
      ASSERT_HRESULT_SUCCEEDED(decoder->Initialize(&raising, WICDecodeMetadataCacheOnDemand));
      raising.RaiseAfter(decodeRead);
      TCom<IWICBitmapFrameDecode> frame;
      ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.Out()));
      TBytes pixels(91);
      TCall call{decoder.Get(), nullptr, frame.Get(), &pixels};
      EXPECT_EQ(CallCatchingStructured(&CallCopyPixels, &call), kHostException);
      EXPECT_EQ(call.result, E_UNEXPECTED) << "CopyPixels returned instead of letting it go on";
      EXPECT_EQ(raising.References(), 1u) << "the decoder still holds the stream";
      // The decode is over, as a failed read, and the lock is free.
      EXPECT_EQ(WithinTenSeconds(&CallCopyPixels, call), WINCODEC_ERR_STREAMREAD);
    }
    const size_t heapAfter = HeapBytesInUse();
    EXPECT_LT(heapAfter, heapBefore + kRounds * (64u << 10) / 8)
        << "left on the heap: " << heapBefore << " -> " << heapAfter;
  }
}

}  // namespace
}  // namespace qtltest
