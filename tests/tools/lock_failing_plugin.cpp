// A "00IN" plug-in for testing hosts: it takes every file as a 4 x 2 picture
// and hands over two good blocks, after arming the local heap so that the
// host's n-th lock from then on fails (n from QTL_TEST_FAILING_LOCK, 1 when
// not set). Both share the Linux local heap, as on Windows they share kernel32.
#include <cstdlib>
#include <cstring>

#include "io/local_heap.h"
#include "io/native_heap.h"
#include "plugin/susie.h"

namespace {

constexpr int32_t kWidth = 4;
constexpr int32_t kHeight = 2;

int CopyString(const char* text, char* buf, int buflen) {
  if (buf == nullptr || buflen <= 0) return 0;
  std::strncpy(buf, text, size_t(buflen));
  buf[buflen - 1] = '\0';
  return int(std::strlen(buf));
}

}  // namespace

QTL_EXPORT int QTL_STDCALL GetPluginInfo(int infono, char* buf, int buflen) {
  const char* const texts[] = {"00IN", "a plug-in whose blocks fail to lock", "*.QTL", "QTL"};
  return infono >= 0 && infono < 4 ? CopyString(texts[infono], buf, buflen) : 0;
}

QTL_EXPORT int QTL_STDCALL IsSupported(const char*, uintptr_t) {
  return 1;
}

QTL_EXPORT int QTL_STDCALL GetPictureInfo(const char*, qtl::TLongPtr, unsigned int,
                                          qtl::PictureInfo* lpInfo) {
  *lpInfo = qtl::PictureInfo{};
  lpInfo->width = kWidth;
  lpInfo->height = kHeight;
  lpInfo->colorDepth = 8;
  return 0;
}

QTL_EXPORT int QTL_STDCALL GetPicture(const char*, qtl::TLongPtr, unsigned int,
                                      qtl::THLocal* pHBInfo, qtl::THLocal* pHBm,
                                      qtl::ProgressCallback, qtl::TLongPtr) {
  *pHBInfo = qtl::heap::AllocMoveable(40 + 1024);
  *pHBm = qtl::heap::AllocMoveable(kWidth * kHeight);
  auto* header = static_cast<uint8_t*>(qtl::heap::Lock(*pHBInfo));
  const uint32_t fields[] = {40, uint32_t(kWidth), uint32_t(kHeight)};
  std::memcpy(header, fields, sizeof fields);
  header[12] = 1;  // planes
  header[14] = 8;  // bits per pixel
  qtl::heap::Unlock(*pHBInfo);
  const char* n = std::getenv("QTL_TEST_FAILING_LOCK");
  qtl::heap::FailNthLock(n != nullptr ? std::atoi(n) : 1);
  return 0;
}

QTL_EXPORT int QTL_STDCALL GetPreview(const char*, qtl::TLongPtr, unsigned int, qtl::THLocal*,
                                      qtl::THLocal*, qtl::ProgressCallback, qtl::TLongPtr) {
  return -1;
}
