// The "00IN" picture-import plug-in interface, as the host sees it: the calling
// convention, the result codes, the progress callback, the PictureInfo record
// and the five exported functions.
//
// This header is self-contained (no windows.h), so that the format and io code
// built for Linux shares it unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define QTL_STDCALL __stdcall
#define QTL_EXPORT extern "C"
#else
#define QTL_STDCALL
#define QTL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace qtl {

// A local-heap handle (HLOCAL): a moveable block that the host owns and frees.
using THLocal = void*;

// A pointer-sized signed integer (LONG_PTR); 32 bits in the .spi.
using TLongPtr = intptr_t;

// The codes that the picture functions return. Codes 2 (unknown format) and 7
// belong to the interface but are never produced: data that is not QTL is 3.
enum class TResultCode : int32_t {
  Success = 0,
  NotProvided = -1,   // function not provided, or an unsupported flag value
  Stopped = 1,        // the progress callback asked to stop
  BrokenData = 3,     // broken data, or data that is not QTL at all
  AllocFailed = 4,    // a heap block could not be allocated
  MemoryError = 5,    // a heap block could not be locked, or the allocator ran out
  ReadError = 6,      // a source delivered fewer bytes than were needed
  InternalError = 8,  // any other failure, an unopenable file included
};

// The host's progress callback: (numerator, denominator, lData). A non-zero
// return asks the plug-in to stop. May be null, and is then never called.
using ProgressCallback = int(QTL_STDCALL*)(int nNum, int nDenom, TLongPtr lData);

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
