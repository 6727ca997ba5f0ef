// The QTL bitmap decoder: IWICBitmapDecoder with one frame.
//
// Initialize reads and tests the file header and palette; the pixels are
// decoded once, by the first CopyPixels of any frame, into a block the
// decoder owns (the 8-bit rows as stored, bottom row first), and the stream is
// let go then. Every method may be called from any thread (ThreadingModel
// Both): the state is guarded by a lock of the object's own.
#pragma once

#include <wincodec.h>

#include <atomic>
#include <cstdint>

#include "format/qtl_picture.h"

namespace qtl::wic {

class TQtlDecoder final : public IWICBitmapDecoder {
 public:
  // A new decoder, asked for `iid` (CoCreateInstance's work).
  static HRESULT Create(REFIID iid, void** object);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IWICBitmapDecoder
  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override;
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions options) override;
  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override;
  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override;
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override;
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override;
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts,
                                             UINT* actualCount) override;
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override;
  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

  // Made by Create and destroyed by the last Release only; public for NewObject.
  TQtlDecoder() = default;
  ~TQtlDecoder();

  // For the frame: the decoded rows (`byteCount` bytes of the picture head,
  // bottom row first), decoding them on the first call. The block lives as
  // long as the decoder.
  HRESULT DecodedPixels(const uint8_t** pixels);

 private:
  // The reads from the host's stream run under CallGuarded (io/unwind_guard.h):
  // should the host's stream raise an exception through them, the clean-up
  // lets go of the lock, the block and the stream, and the decoder stays usable.
  struct TGuardedRead;
  static int InitializeGuarded(void* read);
  static int DecodeGuarded(void* read);
  static void AbandonInitialize(void* read);
  static void AbandonDecode(void* read);

  HRESULT InitializeLocked(IStream* stream);
  HRESULT DecodeLocked(TGuardedRead& read);

  std::atomic<ULONG> references_{1};
  SRWLOCK lock_ = SRWLOCK_INIT;
  // Set once by Initialize, under the lock.
  bool initialized_ = false;
  TPictureHead head_{};
  int64_t start_ = 0;  // where the picture starts in the stream
  int64_t size_ = 0;   // the stream's size, as it said when the decoder was initialised
  WICColor colours_[256] = {};
  IStream* stream_ = nullptr;  // held from Initialize until the pixels are decoded
  // Set once by the first decode, under the lock.
  bool decoded_ = false;
  HRESULT decodeResult_ = S_OK;
  uint8_t* pixels_ = nullptr;
};

}  // namespace qtl::wic
