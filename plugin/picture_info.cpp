// GetPictureInfo: a picture's size, nominal colour depth and comment, read from
// the file header alone. Nothing is tested: data that is not QTL is reported
// as whatever its first 160 bytes hold.
#include <cstring>

#include "format/comment_text.h"
#include "format/qtl_records.h"
#include "io/code_page.h"
#include "io/local_heap.h"
#include "plugin/picture_source.h"
#include "plugin/susie.h"

namespace qtl {

namespace {

// The comment text block: exactly the text's length, no NUL; 0 bytes for no text.
bool StoreCommentBlock(const char* text, size_t length, THLocal& hInfo) {
  hInfo = heap::AllocMoveable(static_cast<uint32_t>(length));
  if (heap::Flags(hInfo) == heap::kInvalidHandle) {
    hInfo = nullptr;
    return false;
  }
  if (length == 0) return true;  // a 0-byte block has no address to copy to
  void* block = heap::Lock(hInfo);
  if (block == nullptr) {
    heap::Free(hInfo);
    hInfo = nullptr;
    return false;
  }
  std::memcpy(block, text, length);
  heap::Unlock(hInfo);
  return true;
}

}  // namespace

}  // namespace qtl

QTL_EXPORT int QTL_STDCALL GetPictureInfo(const char* buf, qtl::TLongPtr len, unsigned int flag,
                                          qtl::PictureInfo* lpInfo) {
  using namespace qtl;
  if (flag != kSourceFile && flag != kSourceMemory) {
    return static_cast<int>(TResultCode::NotProvided);
  }

  // A short source is no error here: the bytes it does not deliver read as zero.
  TQtlFileHeader header{};
  const TOutcome opened = WithPictureSource(buf, len, flag, [&](TStream& source) {
    source.Read(&header, sizeof header);
    return kOk;
  });
  if (!opened.Ok()) return static_cast<int>(TResultCode::InternalError);

  std::memset(lpInfo, 0, sizeof *lpInfo);
  lpInfo->width = header.Width;
  lpInfo->height = header.Height;
  lpInfo->colorDepth = header.ColorMode > 1 ? 24 : 8;

  char text[kMaxCommentTextSize];
  const size_t length = BuildCommentText(header, SystemLeadBytes(), text);
  if (!StoreCommentBlock(text, length, lpInfo->hInfo)) {
    return static_cast<int>(TResultCode::InternalError);
  }
  return static_cast<int>(TResultCode::Success);
}
