// The one frame of a QTL picture: 8bppIndexed, rows top-down, 96 dpi.
//
// It knows the picture's size and colours from the start, and asks its
// decoder for the pixels on every CopyPixels (the decoder decodes them once).
#pragma once

#include <wincodec.h>

#include <atomic>
#include <cstdint>

#include "format/qtl_picture.h"

namespace qtl::wic {

class TQtlDecoder;

class TQtlFrame final : public IWICBitmapFrameDecode {
 public:
  // The frame of `decoder`, which it holds a reference to.
  static HRESULT Create(TQtlDecoder* decoder, const TPictureHead& head, const WICColor* colours,
                        IWICBitmapFrameDecode** frame);

  // Made by Create and destroyed by the last Release only; public for NewObject.
  TQtlFrame(TQtlDecoder* decoder, const TPictureHead& head, const WICColor* colours);
  ~TQtlFrame();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IWICBitmapSource
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override;
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override;
  HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override;
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override;
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize,
                                       BYTE* buffer) override;

  // IWICBitmapFrameDecode
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts,
                                             UINT* actualCount) override;
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override;

 private:
  std::atomic<ULONG> references_{1};
  TQtlDecoder* decoder_;
  int32_t width_;
  int32_t height_;
  size_t stride_;  // of the decoded rows: the width rounded up to 4
  WICColor colours_[256];
};

}  // namespace qtl::wic
