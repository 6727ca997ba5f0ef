// GetPluginInfo, IsSupported and GetPreview: what the host asks first.
#include <cstring>

#include "format/qtl_records.h"
#include "io/stream.h"
#include "plugin/susie.h"

namespace {

// The identity strings, by information number.
constexpr const char* kPluginInfo[] = {
    "00IN",                                 // interface version: picture import
    "QTL to DIB filter ver 0.03 (qtlimp)",  // description of the plug-in
    "*.QTL",                                // file filter of the one format
    "Q-Tessel Image",                       // name of the one format
};

}  // namespace

QTL_EXPORT int QTL_STDCALL GetPluginInfo(int infono, char* buf, int buflen) {
  constexpr int kCount = sizeof kPluginInfo / sizeof kPluginInfo[0];
  if (infono < 0 || infono >= kCount) return 0;
  const char* info = kPluginInfo[infono];
  const int length = static_cast<int>(std::strlen(info));
  if (buflen <= 0) return length;
  // At most buflen bytes, with a NUL only where it still fits.
  const int copied = length < buflen ? length : buflen;
  std::memcpy(buf, info, static_cast<size_t>(copied));
  if (copied < buflen) buf[copied] = '\0';
  return length;
}

QTL_EXPORT int QTL_STDCALL IsSupported(const char* /*filename*/, uintptr_t dw) {
  uint8_t head[3];
  if ((dw >> 16) == 0) {
    // An open file handle of the host: read from its position, leave it open.
    qtl::THandleStream file(static_cast<qtl::TOsHandle>(dw));
    if (file.Read(head, sizeof head) != sizeof head) return 0;
  } else {
    // The first bytes of the file, as the host read them.
    std::memcpy(head, reinterpret_cast<const void*>(dw), sizeof head);
  }
  return qtl::HasQtlMagic(head) ? 1 : 0;
}

QTL_EXPORT int QTL_STDCALL GetPreview(const char* /*buf*/, qtl::TLongPtr /*len*/,
                                      unsigned int /*flag*/, qtl::THLocal* /*pHBInfo*/,
                                      qtl::THLocal* /*pHBm*/,
                                      qtl::ProgressCallback /*lpPrgressCallback*/,
                                      qtl::TLongPtr /*lData*/) {
  return static_cast<int>(qtl::TResultCode::NotProvided);
}
