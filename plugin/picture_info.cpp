// GetPictureInfo: a picture's size, nominal colour depth and comment, read from
// the file header alone. Nothing is tested: data that is not QTL is reported
// as whatever its first 160 bytes hold.
#include <cstring>

#include "format/comment_text.h"
#include "format/qtl_records.h"
#include "io/code_page.h"
#include "io/local_heap.h"
#include "io/unwind_guard.h"
#include "plugin/picture_source.h"
#include "plugin/susie.h"

namespace qtl {

namespace {

// The comment text block: exactly the text's length, no NUL; 0 bytes for no
// text. Null when the block cannot be allocated or filled; nothing is left
// allocated then.
THLocal StoreCommentBlock(const char* text, size_t length) {
  THLocal block = heap::AllocMoveable(static_cast<uint32_t>(length));
  if (heap::Flags(block) == heap::kInvalidHandle) return nullptr;
  if (length == 0) return block;  // a 0-byte block has no address to copy to
  void* address = heap::Lock(block);
  if (address == nullptr) {
    heap::Free(block);
    return nullptr;
  }
  std::memcpy(address, text, length);
  heap::Unlock(block);
  return block;
}

// What one call holds, in the export's frame: the source, and the comment
// block until it is handed over.
template <typename TName>
struct TPictureInfoCall {
  TPictureInfoCall(const TName* buf, TLongPtr len, uint32_t flag, PictureInfo* lpInfo)
      : source(buf, len, flag), info(lpInfo) {}

  TPictureSource<TName> source;
  PictureInfo* info;
  THLocal comment = nullptr;
};

// When a host's exception passes through the call (a memory block shorter than
// the host said faults): the source closed and the comment block freed.
template <typename TName>
void AbandonPictureInfo(void* context) {
  auto& call = *static_cast<TPictureInfoCall<TName>*>(context);
  call.source.Close();
  if (call.comment != nullptr) heap::Free(call.comment);
  call.comment = nullptr;
}

template <typename TName>
int DescribePicture(void* context) {
  auto& call = *static_cast<TPictureInfoCall<TName>*>(context);
  PictureInfo* lpInfo = call.info;
  // A short source is no error here: the bytes it does not deliver read as zero.
  TQtlFileHeader header{};
  const TOutcome opened = call.source.Open();
  if (opened.Ok()) call.source.Stream().Read(&header, sizeof header);
  call.source.Close();
  if (!opened.Ok()) {
    lpInfo->hInfo = nullptr;  // so that a host that frees it after a failure frees nothing
    return static_cast<int>(TResultCode::InternalError);
  }

  std::memset(lpInfo, 0, sizeof *lpInfo);
  lpInfo->width = header.Width;
  lpInfo->height = header.Height;
  lpInfo->colorDepth = header.ColorMode > 1 ? 24 : 8;

  char text[kMaxCommentTextSize];
  const size_t length = BuildCommentText(header, SystemLeadBytes(), text);
  call.comment = StoreCommentBlock(text, length);
  lpInfo->hInfo = call.comment;
  return static_cast<int>(lpInfo->hInfo != nullptr ? TResultCode::Success
                                                   : TResultCode::InternalError);
}

// For an ANSI or a UTF-16 file name alike.
template <typename TName>
int PictureInfoOf(const TName* buf, TLongPtr len, unsigned int flag, PictureInfo* lpInfo) {
  if (flag != kSourceFile && flag != kSourceMemory) {
    return static_cast<int>(TResultCode::NotProvided);
  }
  TPictureInfoCall<TName> call(buf, len, flag, lpInfo);
  return CallGuarded(&DescribePicture<TName>, &AbandonPictureInfo<TName>, &call);
}

}  // namespace

}  // namespace qtl

QTL_EXPORT int QTL_STDCALL GetPictureInfo(const char* buf, qtl::TLongPtr len, unsigned int flag,
                                          qtl::PictureInfo* lpInfo) {
  return qtl::PictureInfoOf(buf, len, flag, lpInfo);
}

#if defined(QTL_WIDE_ENTRY_POINTS)
QTL_EXPORT int QTL_STDCALL GetPictureInfoW(const wchar_t* buf, qtl::TLongPtr len, unsigned int flag,
                                           qtl::PictureInfo* lpInfo) {
  return qtl::PictureInfoOf(buf, len, flag, lpInfo);
}
#endif
