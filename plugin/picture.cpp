// GetPicture: decodes a QTL picture into a BITMAPINFO block and a pixel block
// that the host owns, or into a result code and nothing left allocated.
#include "format/bitmap_builder.h"
#include "io/local_heap.h"
#include "io/unwind_guard.h"
#include "plugin/picture_source.h"
#include "plugin/result_codes.h"
#include "plugin/susie.h"

namespace qtl {

namespace {

// Everything one call holds, in the export's frame: what the clean-up of a
// failed or abandoned call releases. Each handle goes into the host's
// variable as soon as its block is allocated.
template <typename TName>
struct TPictureCall {
  TPictureCall(const TName* buf, TLongPtr len, uint32_t flag, THLocal* pHBInfo, THLocal* pHBm,
               ProgressCallback callback, TLongPtr lData)
      : source(buf, len, flag), info(pHBInfo), bits(pHBm), callback(callback), lData(lData) {}

  TPictureSource<TName> source;
  THandleOut info;
  THandleOut bits;
  ProgressCallback callback;
  TLongPtr lData;
};

// After a failure, or when a host's exception passes through the call: the
// source closed, and the blocks the call stored unlocked, freed and their
// variables set to null. A variable the call never stored into stays as the
// host passed it.
template <typename TName>
void ReleasePicture(TPictureCall<TName>& call) {
  call.source.Close();
  call.info.Release();
  call.bits.Release();
}

template <typename TName>
void AbandonPicture(void* context) {
  ReleasePicture(*static_cast<TPictureCall<TName>*>(context));
}

template <typename TName>
int DecodePicture(void* context) {
  auto& call = *static_cast<TPictureCall<TName>*>(context);
  TOutcome outcome = call.source.Open();
  if (outcome.Ok()) {
    outcome = LoadQtlBitmap(call.source.Stream(), call.info, call.bits, call.callback, call.lData);
  }
  const int result = ResultCodeOf(outcome);
  if (result != 0) {
    ReleasePicture(call);
  } else {
    call.source.Close();
  }
  return result;
}

// For an ANSI or a UTF-16 file name alike.
template <typename TName>
int PictureOf(const TName* buf, TLongPtr len, unsigned int flag, THLocal* pHBInfo, THLocal* pHBm,
              ProgressCallback callback, TLongPtr lData) {
  if (flag != kSourceFile && flag != kSourceMemory) {
    return static_cast<int>(TResultCode::NotProvided);
  }
  TPictureCall<TName> call(buf, len, flag, pHBInfo, pHBm, callback, lData);
  return CallGuarded(&DecodePicture<TName>, &AbandonPicture<TName>, &call);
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
