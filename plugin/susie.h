// The "00IN" picture-import plug-in interface, as the host sees it: the calling
// convention, the result codes, the progress callback, the PictureInfo record
// and the five exported functions.
//
// The result codes, the callback type and the local-heap handle are the
// core's own (io/, format/); this header adds what only this interface has.
// It needs no windows.h, so that the Linux build of the plug-in shares it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/progress.h"
#include "io/local_heap.h"
#include "io/result_code.h"

#if defined(_WIN32)
#define QTL_EXPORT extern "C"
#else
#define QTL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace qtl {

// The flag values of GetPictureInfo and GetPicture; the whole value is compared.
inline constexpr uint32_t kSourceFile = 0;    // buf: file name, len: start offset
inline constexpr uint32_t kSourceMemory = 1;  // buf: the QTL data, len: its length

#pragma pack(push, 1)
// The record that GetPictureInfo fills. On 64-bit hosts the handle is 8 bytes
// and two padding bytes keep it at offset 24.
struct PictureInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint16_t x_density;
  uint16_t y_density;
  int16_t colorDepth;
#if INTPTR_MAX > INT32_MAX
  uint8_t padding[2];
#endif
  THLocal hInfo;
};
#pragma pack(pop)

#if INTPTR_MAX > INT32_MAX
static_assert(sizeof(PictureInfo) == 32 && offsetof(PictureInfo, hInfo) == 24);
#else
static_assert(sizeof(PictureInfo) == 26 && offsetof(PictureInfo, hInfo) == 22);
#endif
static_assert(offsetof(PictureInfo, width) == 8 && offsetof(PictureInfo, height) == 12);
static_assert(offsetof(PictureInfo, x_density) == 16 && offsetof(PictureInfo, colorDepth) == 20);

}  // namespace qtl

// The exports, by ordinal: 1 GetPreview, 2 GetPicture, 3 GetPictureInfo,
// 4 IsSupported, 5 GetPluginInfo.
QTL_EXPORT int QTL_STDCALL GetPluginInfo(int infono, char* buf, int buflen);
QTL_EXPORT int QTL_STDCALL IsSupported(const char* filename, uintptr_t dw);
QTL_EXPORT int QTL_STDCALL GetPictureInfo(const char* buf, qtl::TLongPtr len, unsigned int flag,
                                          qtl::PictureInfo* lpInfo);
QTL_EXPORT int QTL_STDCALL GetPicture(const char* buf, qtl::TLongPtr len, unsigned int flag,
                                      qtl::THLocal* pHBInfo, qtl::THLocal* pHBm,
                                      qtl::ProgressCallback lpPrgressCallback, qtl::TLongPtr lData);
QTL_EXPORT int QTL_STDCALL GetPreview(const char* buf, qtl::TLongPtr len, unsigned int flag,
                                      qtl::THLocal* pHBInfo, qtl::THLocal* pHBm,
                                      qtl::ProgressCallback lpPrgressCallback, qtl::TLongPtr lData);

#if defined(QTL_WIDE_ENTRY_POINTS)
// The UTF-16 entry points of the 64-bit module, ordinals 6 to 10: the same
// strings, results, blocks and text as the ANSI ones; `buflen` and the result
// of GetPluginInfoW count wide characters.
QTL_EXPORT int QTL_STDCALL GetPluginInfoW(int infono, wchar_t* buf, int buflen);
QTL_EXPORT int QTL_STDCALL IsSupportedW(const wchar_t* filename, uintptr_t dw);
QTL_EXPORT int QTL_STDCALL GetPictureInfoW(const wchar_t* buf, qtl::TLongPtr len, unsigned int flag,
                                           qtl::PictureInfo* lpInfo);
QTL_EXPORT int QTL_STDCALL GetPictureW(const wchar_t* buf, qtl::TLongPtr len, unsigned int flag,
                                       qtl::THLocal* pHBInfo, qtl::THLocal* pHBm,
                                       qtl::ProgressCallback lpPrgressCallback, qtl::TLongPtr lData);
QTL_EXPORT int QTL_STDCALL GetPreviewW(const wchar_t* buf, qtl::TLongPtr len, unsigned int flag,
                                       qtl::THLocal* pHBInfo, qtl::THLocal* pHBm,
                                       qtl::ProgressCallback lpPrgressCallback, qtl::TLongPtr lData);
#endif
