/*
 * Builds the two blocks of a DIB, first the info header with its colour table, then the pixels.
 * Each step reads on from where the previous one left the stream, so the steps cannot change
 * places. A failure returns at once without freeing, since handles already stored belong to the
 * caller.
 */
#include "format/bitmap_builder.h"

#include <cstring>

#include "format/qtl_picture.h"
#include "io/local_heap.h"

namespace qtl {

namespace {

#pragma pack(push, 1)
struct TBitmapInfoHeader {  // BITMAPINFOHEADER
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(TBitmapInfoHeader) == 40);

// The BITMAPINFO block: header fields from the file header, and the palette
// read straight into the colour table.
TOutcome BuildInfoBlock(TStream& source, const TQtlFileHeader& header, THandleOut& infoOut) {
  infoOut.Store(heap::AllocMoveable(kBitmapInfoSize));
  if (heap::Flags(infoOut.handle) == heap::kInvalidHandle) return TResultCode::AllocFailed;
  auto* info = static_cast<uint8_t*>(infoOut.Lock());
  if (info == nullptr) return TResultCode::MemoryError;

  TBitmapInfoHeader bih{};  // the fields not set here stay zero
  bih.biSize = sizeof bih;
  bih.biWidth = header.Width;
  bih.biHeight = header.Height;  // positive: the rows are bottom-up
  bih.biPlanes = 1;
  bih.biBitCount = 8;
  bih.biClrUsed = 256;
  std::memcpy(info, &bih, sizeof bih);
  // The 1024 palette bytes end exactly at the block's end, 40 + 1024 = 1064. The outcome is held
  // so that a failed read still unlocks the block.
  const TOutcome palette = ReadPalette(source, info + sizeof bih);
  infoOut.Unlock();
  return palette;
}

}  // namespace

TOutcome LoadQtlBitmap(TStream& source, THandleOut& infoOut, THandleOut& bitsOut,
                       ProgressCallback callback, TLongPtr userValue) {
  TPictureHead head;
  if (auto read = ReadPictureHead(source, head); !read.Ok()) return read;
  const TQtlFileHeader& header = head.header;
  const int32_t byteCount = head.byteCount;

  if (auto info = BuildInfoBlock(source, header, infoOut); !info.Ok()) return info;

  // Width 5 and Height 3 give a stride of 8, so 24 bytes.
  bitsOut.Store(heap::AllocMoveable(static_cast<uint32_t>(byteCount)));
  if (heap::Flags(bitsOut.handle) == heap::kInvalidHandle) return TResultCode::AllocFailed;
  auto* pixels = static_cast<uint8_t*>(bitsOut.Lock());
  if (pixels == nullptr) return TResultCode::MemoryError;
  // An exception raised by the callback would skip the unlock below; the locked flag in bitsOut
  // then lets Release() do it.
  const TOutcome result = ReadPixelData(source, pixels, byteCount, callback, userValue);
  bitsOut.Unlock();
  return result;
}

}  // namespace qtl
