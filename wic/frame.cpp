/*
 * Answers a WIC client's questions about the picture from the size, row stride and colours copied
 * in at construction, and goes to the decoder only for pixel rows, which CopyPixels cuts to the
 * rectangle and turns top-down. The frame holds a reference to its decoder until it is destroyed,
 * because the decoded block belongs to the decoder. After construction only the reference count
 * changes, so these methods take no lock of their own.
 */
#include "wic/frame.h"

#include <cstring>

#include "wic/decoder.h"
#include "wic/module_state.h"
#include "wic/palette.h"

namespace qtl::wic {

HRESULT TQtlFrame::Create(TQtlDecoder* decoder, const TPictureHead& head, const WICColor* colours,
                          IWICBitmapFrameDecode** frame) {
  TQtlFrame* made = NewObject<TQtlFrame>(decoder, head, colours);
  if (made == nullptr) return E_OUTOFMEMORY;
  // Counted only once the allocation has succeeded, to pair with ObjectDestroyed in Release. The
  // count of 1 that the frame starts with passes to the caller.
  ObjectCreated();
  *frame = made;
  return S_OK;
}

TQtlFrame::TQtlFrame(TQtlDecoder* decoder, const TPictureHead& head, const WICColor* colours)
    : decoder_(decoder),
      width_(head.header.Width),
      height_(head.header.Height),
      stride_(head.stride) {
  decoder_->AddRef();
  // Copies all 256 entries, so the caller must pass a full table.
  std::memcpy(colours_, colours, sizeof colours_);
}

TQtlFrame::~TQtlFrame() {
  decoder_->Release();
}

// --- IUnknown ------------------------------------------------------------------------

HRESULT TQtlFrame::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWICBitmapSource) ||
      IsEqualIID(iid, IID_IWICBitmapFrameDecode)) {
    *object = static_cast<IWICBitmapFrameDecode*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TQtlFrame::AddRef() {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG TQtlFrame::Release() {
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    DeleteObject(this);
    // Comes after the destructor has released the decoder, so the module still counts this object
    // while that code runs.
    ObjectDestroyed();
  }
  return left;
}

// --- IWICBitmapSource ------------------------------------------------------------------

HRESULT TQtlFrame::GetSize(UINT* width, UINT* height) {
  if (width == nullptr || height == nullptr) return E_INVALIDARG;
  *width = static_cast<UINT>(width_);
  *height = static_cast<UINT>(height_);
  return S_OK;
}

HRESULT TQtlFrame::GetPixelFormat(WICPixelFormatGUID* format) {
  if (format == nullptr) return E_INVALIDARG;
  *format = GUID_WICPixelFormat8bppIndexed;
  return S_OK;
}

// The file records no resolution; 96 dpi is the screen's.
HRESULT TQtlFrame::GetResolution(double* dpiX, double* dpiY) {
  if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
  *dpiX = 96.0;
  *dpiY = 96.0;
  return S_OK;
}

HRESULT TQtlFrame::CopyPalette(IWICPalette* palette) {
  return CopyColours(palette, colours_);
}

// The rectangle's rows, top row first, `stride` bytes apart in the buffer.
// The arguments are tested before anything is decoded.
HRESULT TQtlFrame::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
  const WICRect whole = {0, 0, width_, height_};
  const WICRect& r = rect != nullptr ? *rect : whole;
  if (buffer == nullptr) return E_INVALIDARG;
  // The sums are made in 64 bits, since X = 1 with Width = INT32_MAX would overflow 32. Empty
  // rectangles pass.
  if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || int64_t{r.X} + r.Width > width_ ||
      int64_t{r.Y} + r.Height > height_) {
    return E_INVALIDARG;
  }
  if (stride < static_cast<UINT>(r.Width)) return E_INVALIDARG;
  // The last row needs only its pixels, not a full stride: stride 8, width 5 and height 3 need 8 *
  // 2 + 5 = 21 bytes. Height 0 is left out because Height - 1 would wrap to a huge unsigned
  // number.
  if (r.Height > 0 &&
      uint64_t{stride} * static_cast<uint64_t>(r.Height - 1) + static_cast<uint64_t>(r.Width) >
          bufferSize) {
    return WINCODEC_ERR_INSUFFICIENTBUFFER;
  }
  const uint8_t* pixels = nullptr;
  // The first call decodes the whole picture, even for a small rectangle; later calls get the same
  // block or the same failure.
  const HRESULT hr = decoder_->DecodedPixels(&pixels);
  if (FAILED(hr)) return hr;
  // The decoded rows are stored bottom row first.
  for (int32_t row = 0; row < r.Height; ++row) {
    // With height 4 and Y = 1, row 0 is stored row 4 - 1 - 1 = 2; with stride_ 8 and X = 3, its
    // copy starts at byte 19.
    const size_t fromBottom = static_cast<size_t>(height_ - 1 - (r.Y + row));
    std::memcpy(buffer + size_t{stride} * static_cast<size_t>(row),
                pixels + fromBottom * stride_ + static_cast<size_t>(r.X),
                static_cast<size_t>(r.Width));
  }
  return S_OK;
}

// --- What the codec does not have ---------------------------------------------------------

HRESULT TQtlFrame::GetMetadataQueryReader(IWICMetadataQueryReader** reader) {
  if (reader != nullptr) *reader = nullptr;
  return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT TQtlFrame::GetColorContexts(UINT /*count*/, IWICColorContext** /*contexts*/,
                                    UINT* actualCount) {
  if (actualCount != nullptr) *actualCount = 0;
  return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT TQtlFrame::GetThumbnail(IWICBitmapSource** thumbnail) {
  if (thumbnail != nullptr) *thumbnail = nullptr;
  return WINCODEC_ERR_CODECNOTHUMBNAIL;
}

}  // namespace qtl::wic
