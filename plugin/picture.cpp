// GetPicture: decodes a QTL picture into a BITMAPINFO block and a pixel block
// that the host owns, or into a result code and nothing left allocated.
#include "format/bitmap_builder.h"
#include "io/local_heap.h"
#include "plugin/picture_source.h"
#include "plugin/result_codes.h"
#include "plugin/susie.h"

namespace qtl {

namespace {

// After a failure: frees a block the call stored and sets the host's variable
// to null. A variable the call never stored into stays as the host passed it.
void Release(const THandleOut& out, THLocal* hostVariable) {
  if (!out.stored) return;
  if (heap::Flags(out.handle) != heap::kInvalidHandle) heap::Free(out.handle);
  *hostVariable = nullptr;
}

// For an ANSI or a UTF-16 file name alike.
template <typename TName>
int PictureOf(const TName* buf, TLongPtr len, unsigned int flag, THLocal* pHBInfo, THLocal* pHBm,
              ProgressCallback callback, TLongPtr lData) {
  if (flag != kSourceFile && flag != kSourceMemory) {
    return static_cast<int>(TResultCode::NotProvided);
  }

  THandleOut info;
  THandleOut bits;
  const TOutcome outcome = WithPictureSource(buf, len, flag, [&](TStream& source) {
    return LoadQtlBitmap(source, info, bits, callback, lData);
  });

  const int result = ResultCodeOf(outcome);
  if (result != 0) {
    Release(info, pHBInfo);
    Release(bits, pHBm);
    return result;
  }
  *pHBInfo = info.handle;
  *pHBm = bits.handle;
  return result;
}

}  // namespace

}  // namespace qtl

QTL_EXPORT int QTL_STDCALL GetPicture(const char* buf, qtl::TLongPtr len, unsigned int flag,
                                      qtl::THLocal* pHBInfo, qtl::THLocal* pHBm,
                                      qtl::ProgressCallback lpPrgressCallback,
                                      qtl::TLongPtr lData) {
  return qtl::PictureOf(buf, len, flag, pHBInfo, pHBm, lpPrgressCallback, lData);
}

#if defined(QTL_WIDE_ENTRY_POINTS)
QTL_EXPORT int QTL_STDCALL GetPictureW(const wchar_t* buf, qtl::TLongPtr len, unsigned int flag,
                                       qtl::THLocal* pHBInfo, qtl::THLocal* pHBm,
                                       qtl::ProgressCallback lpPrgressCallback,
                                       qtl::TLongPtr lData) {
  return qtl::PictureOf(buf, len, flag, pHBInfo, pHBm, lpPrgressCallback, lData);
}
#endif
