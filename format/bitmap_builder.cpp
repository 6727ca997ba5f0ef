#include "format/bitmap_builder.h"

#include <cstring>

#include "format/qtl_records.h"
#include "format/run_length.h"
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
  auto* info = static_cast<uint8_t*>(heap::Lock(infoOut.handle));
  if (info == nullptr) return TResultCode::MemoryError;

  TBitmapInfoHeader bih{};  // the fields not set here stay zero
  bih.biSize = sizeof bih;
  bih.biWidth = header.Width;
  bih.biHeight = header.Height;  // positive: the rows are bottom-up
  bih.biPlanes = 1;
  bih.biBitCount = 8;
  bih.biClrUsed = 256;
  std::memcpy(info, &bih, sizeof bih);
  const TOutcome palette = source.ReadBuffer(info + sizeof bih, kPaletteSize);
  heap::Unlock(infoOut.handle);
  return palette;
}

// The pixel data after the block header: raw rows in one read, or a coded stream.
TOutcome ReadPixelData(TStream& source, uint8_t* pixels, int32_t byteCount,
                       ProgressCallback callback, TLongPtr userValue) {
  TQtlBlockHeader block;
  if (auto read = ReadBlockHeader(source, block); !read.Ok()) return read;
  // The header's true length may be shorter than the 128 bytes just read, so
  // the move may go backwards. 32-bit arithmetic, wrapping like the file's own.
  const int32_t skip = static_cast<int32_t>(static_cast<uint32_t>(block.HeaderSize) - 128u);
  source.Seek(TStreamOffset{skip}, TSeekOrigin::Current);
  if (block.DataSize < 0 || block.DataSize > byteCount) return TResultCode::BrokenData;

  if ((block.Flags & kCodedFlag) != 0) {
    return DecodeRunLength(source, pixels, byteCount, callback, userValue);
  }
  // Raw rows report only their start and end, and cannot be stopped.
  if (callback != nullptr) callback(0, 100, userValue);
  if (auto read = source.ReadBuffer(pixels, byteCount); !read.Ok()) return read;
  if (callback != nullptr) callback(100, 100, userValue);
  return kOk;
}

}  // namespace

TOutcome LoadQtlBitmap(TStream& source, THandleOut& infoOut, THandleOut& bitsOut,
                       ProgressCallback callback, TLongPtr userValue) {
  // A position before the start (possible only for a memory view) leaves
  // everything "available"; the reads then fail instead.
  TStreamOffset available;
  if (__builtin_sub_overflow(source.Size(), source.Position(), &available)) available = INTPTR_MAX;
  if (available < kHeaderAndPaletteSize) return TResultCode::BrokenData;

  TQtlFileHeader header;
  if (auto read = ReadFileHeader(source, header); !read.Ok()) return read;
  if (!HasDecodableDimensions(header)) return TResultCode::BrokenData;
  if (!HasQtlMagic(header.Magic)) return TResultCode::BrokenData;
  int32_t byteCount;
  if (!PixelByteCount(header, byteCount)) return TResultCode::BrokenData;

  if (auto info = BuildInfoBlock(source, header, infoOut); !info.Ok()) return info;

  bitsOut.Store(heap::AllocMoveable(static_cast<uint32_t>(byteCount)));
  if (heap::Flags(bitsOut.handle) == heap::kInvalidHandle) return TResultCode::AllocFailed;
  auto* pixels = static_cast<uint8_t*>(heap::Lock(bitsOut.handle));
  if (pixels == nullptr) return TResultCode::MemoryError;
  const TOutcome result = ReadPixelData(source, pixels, byteCount, callback, userValue);
  heap::Unlock(bitsOut.handle);
  return result;
}

}  // namespace qtl
