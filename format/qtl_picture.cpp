#include "format/qtl_picture.h"

#include "format/run_length.h"

namespace qtl {

TOutcome ReadPictureHead(TStream& source, TPictureHead& head) {
  // A position before the start (possible only for a memory view) leaves
  // everything "available"; the reads then fail instead.
  TStreamOffset available;
  if (__builtin_sub_overflow(source.Size(), source.Position(), &available)) available = INT64_MAX;
  if (available < kHeaderAndPaletteSize) return TResultCode::BrokenData;

  if (auto read = ReadFileHeader(source, head.header); !read.Ok()) return read;
  if (!HasDecodableDimensions(head.header)) return TResultCode::BrokenData;
  if (!HasQtlMagic(head.header.Magic)) return TResultCode::BrokenData;
  if (!PixelByteCount(head.header, head.byteCount)) return TResultCode::BrokenData;
  head.stride = static_cast<size_t>(RowStride(head.header.Width));
  return kOk;
}

namespace {

// The block header, and the source moved to the pixel data after it; `coded`
// tells how they are stored. BrokenData for a data size the block cannot hold.
TOutcome ReadBlockStart(TStream& source, int32_t byteCount, bool& coded) {
  TQtlBlockHeader block;
  if (auto read = ReadBlockHeader(source, block); !read.Ok()) return read;
  // The header's true length may be shorter than the 128 bytes just read, so
  // the move may go backwards. 32-bit arithmetic, wrapping like the file's own.
  const int32_t skip = static_cast<int32_t>(static_cast<uint32_t>(block.HeaderSize) - 128u);
  source.Seek(TStreamOffset{skip}, TSeekOrigin::Current);
  if (block.DataSize < 0 || block.DataSize > byteCount) return TResultCode::BrokenData;
  coded = (block.Flags & kCodedFlag) != 0;
  return kOk;
}

}  // namespace

TOutcome ReadPixelData(TStream& source, uint8_t* pixels, int32_t byteCount,
                       ProgressCallback callback, TLongPtr userValue) {
  bool coded = false;
  if (auto start = ReadBlockStart(source, byteCount, coded); !start.Ok()) return start;
  if (coded) return DecodeRunLength(source, pixels, byteCount, callback, userValue);
  // Raw rows report only their start and end, and cannot be stopped.
  if (callback != nullptr) callback(0, 100, userValue);
  if (auto read = source.ReadBuffer(pixels, byteCount); !read.Ok()) return read;
  if (callback != nullptr) callback(100, 100, userValue);
  return kOk;
}

TOutcome ReadPixelRowsTopDown(TStream& source, const TPictureHead& head, uint8_t* rows,
                              uint8_t* band) {
  bool coded = false;
  if (auto start = ReadBlockStart(source, head.byteCount, coded); !start.Ok()) return start;
  const int32_t height = head.header.Height;
  if (coded) return DecodeRunLengthTopDown(source, rows, head.stride, height, band);
  for (int32_t row = height - 1; row >= 0; --row) {
    const auto read = source.ReadBuffer(rows + static_cast<size_t>(row) * head.stride,
                                        static_cast<int32_t>(head.stride));
    if (!read.Ok()) return read;
  }
  return kOk;
}

}  // namespace qtl
