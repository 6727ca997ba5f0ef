// A "00IN" plug-in for testing hosts. It takes every file as a 4 x 2 picture
// and hands over two good blocks, with two behaviours set by the environment:
//   QTL_TEST_PROGRESS=CALLS,MS   call back CALLS times, spread over MS
//                                milliseconds, as a slow decoder would
//   QTL_TEST_FAILING_LOCK=N      arm the local heap so that the host's N-th
//                                lock after GetPicture fails (0: none)
// It shares the Linux local heap with the host, as on Windows both share kernel32.
#include <time.h>

#include <cstdio>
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
  const char* const texts[] = {"00IN", "a plug-in for testing hosts", "*.QTL", "QTL"};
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
                                      qtl::ProgressCallback callback, qtl::TLongPtr lData) {
  int calls = 0;
  int milliseconds = 0;
  const char* progress = std::getenv("QTL_TEST_PROGRESS");
  if (callback != nullptr && progress != nullptr &&
      std::sscanf(progress, "%d,%d", &calls, &milliseconds) == 2 && calls > 0) {
    const int perMillisecond = calls / (milliseconds > 0 ? milliseconds : 1) + 1;
    const timespec millisecond{0, 1000000};
    for (int i = 1; i <= calls; ++i) {
      if (callback(i, calls, lData) != 0) return 1;
      if (i % perMillisecond == 0) nanosleep(&millisecond, nullptr);
    }
  }
  *pHBInfo = qtl::heap::AllocMoveable(40 + 1024);
  *pHBm = qtl::heap::AllocMoveable(kWidth * kHeight);
  auto* header = static_cast<uint8_t*>(qtl::heap::Lock(*pHBInfo));
  const uint32_t fields[] = {40, uint32_t(kWidth), uint32_t(kHeight)};
  std::memcpy(header, fields, sizeof fields);
  header[12] = 1;  // planes
  header[14] = 8;  // bits per pixel
  qtl::heap::Unlock(*pHBInfo);
  const char* n = std::getenv("QTL_TEST_FAILING_LOCK");
  qtl::heap::FailNthLock(n != nullptr ? std::atoi(n) : 0);
  return 0;
}

QTL_EXPORT int QTL_STDCALL GetPreview(const char*, qtl::TLongPtr, unsigned int, qtl::THLocal*,
                                      qtl::THLocal*, qtl::ProgressCallback, qtl::TLongPtr) {
  return -1;
}
