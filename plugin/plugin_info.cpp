// GetPluginInfo, IsSupported and GetPreview: what the host asks first.
#include <cstring>

#include "format/qtl_records.h"
#include "io/stream.h"
#include "plugin/susie.h"
#include "plugin/version.h"

namespace {

// The identity strings, by information number.
constexpr const char* kPluginInfo[] = {
    "00IN",                                                 // interface version: picture import
    "QTL to DIB filter ver " QTL_INFO_VERSION " (qtlimp)",  // description of the plug-in
    "*.QTL",                                                // file filter of the one format
    "Q-Tessel Image",                                       // name of the one format
};

// Copies at most `buflen` characters of the string, with a NUL only where it
// still fits, and returns the string's full length; 0 for a number without one.
template <typename TChar>
int CopyPluginInfo(int infono, TChar* buf, int buflen) {
  constexpr int kCount = sizeof kPluginInfo / sizeof kPluginInfo[0];
  if (infono < 0 || infono >= kCount) return 0;
  const char* info = kPluginInfo[infono];
  const int length = static_cast<int>(std::strlen(info));
  const int copied = length < buflen ? length : buflen;                   // none for buflen <= 0
  for (int i = 0; i < copied; ++i) buf[i] = static_cast<TChar>(info[i]);  // all ASCII
  if (copied < buflen) buf[copied] = TChar{0};
  return length;
}

// INVALID_HANDLE_VALUE, what a host passes when its own open failed: all bits
// set, as a 64-bit host has it or as a 32-bit value widened without its sign.
// It is no buffer's address.
bool IsInvalidHandle(uintptr_t dw) {
  return dw == ~uintptr_t{0} || dw == uintptr_t{0xFFFFFFFFu};
}

// The first bytes of a file: through an open file handle of the host when no
// bit above the low 16 of `dw` is set (read from its position, left open),
// otherwise from the buffer at `dw`, as the host read them.
int IsQtl(uintptr_t dw) {
  if (IsInvalidHandle(dw)) return 0;
  uint8_t head[3];
  if ((dw >> 16) == 0) {
    qtl::THandleStream file(static_cast<qtl::TOsHandle>(dw));
    if (file.Read(head, sizeof head) != sizeof head) return 0;
  } else {
    std::memcpy(head, reinterpret_cast<const void*>(dw), sizeof head);
  }
  return qtl::HasQtlMagic(head) ? 1 : 0;
}

}  // namespace

QTL_EXPORT int QTL_STDCALL GetPluginInfo(int infono, char* buf, int buflen) {
  return CopyPluginInfo(infono, buf, buflen);
}

QTL_EXPORT int QTL_STDCALL IsSupported(const char* /*filename*/, uintptr_t dw) {
  return IsQtl(dw);
}

QTL_EXPORT int QTL_STDCALL GetPreview(const char* /*buf*/, qtl::TLongPtr /*len*/,
                                      unsigned int /*flag*/, qtl::THLocal* /*pHBInfo*/,
                                      qtl::THLocal* /*pHBm*/,
                                      qtl::ProgressCallback /*lpPrgressCallback*/,
                                      qtl::TLongPtr /*lData*/) {
  return static_cast<int>(qtl::TResultCode::NotProvided);
}

#if defined(QTL_WIDE_ENTRY_POINTS)
QTL_EXPORT int QTL_STDCALL GetPluginInfoW(int infono, wchar_t* buf, int buflen) {
  return CopyPluginInfo(infono, buf, buflen);
}

QTL_EXPORT int QTL_STDCALL IsSupportedW(const wchar_t* /*filename*/, uintptr_t dw) {
  return IsQtl(dw);
}

QTL_EXPORT int QTL_STDCALL GetPreviewW(const wchar_t* /*buf*/, qtl::TLongPtr /*len*/,
                                       unsigned int /*flag*/, qtl::THLocal* /*pHBInfo*/,
                                       qtl::THLocal* /*pHBm*/,
                                       qtl::ProgressCallback /*lpPrgressCallback*/,
                                       qtl::TLongPtr /*lData*/) {
  return static_cast<int>(qtl::TResultCode::NotProvided);
}
#endif
