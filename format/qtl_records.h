// The QTL image file as this plug-in reads it:
//
//   offset 0      160 bytes  file header (TQtlFileHeader)
//   offset 160   1024 bytes  palette: 256 RGBQUAD entries (blue, green, red, fourth byte)
//   offset 1184   HeaderSize block header (TQtlBlockHeader; its first 128 bytes are read)
//   then                     pixel data, raw or run-length coded
//
// All integers are 32-bit little-endian, compared as signed. Offsets are from
// the start of the QTL data, which may lie inside a larger file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/stream.h"

namespace qtl {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the records are read straight from the little-endian file");

#pragma pack(push, 1)

struct TQtlFileHeader {
  uint8_t Magic[3];   // "QTL"
  char Comment[124];  // ANSI text, ended by a NUL or by the end of the area
  uint8_t Reserved1[9];
  int32_t Width;      // pixels; at least 1 to decode
  int32_t Height;     // pixels; at least 1 to decode
  int32_t ColorMode;  // at least 1 to decode; 1 is reported as 8 bits, 2 and more as 24
  uint8_t Reserved2[12];
};

struct TQtlBlockHeader {
  int32_t HeaderSize;  // the block header's true length; the pixel data follows it
  uint32_t Flags;      // kCodedFlag set: run-length coded pixel data
  uint8_t Reserved1[16];
  int32_t DataSize;  // must lie in 0 .. pixel byte count; otherwise unused
  uint8_t Reserved2[100];
};

#pragma pack(pop)

static_assert(sizeof(TQtlFileHeader) == 160);
static_assert(offsetof(TQtlFileHeader, Comment) == 3);
static_assert(offsetof(TQtlFileHeader, Width) == 136);
static_assert(offsetof(TQtlFileHeader, Height) == 140);
static_assert(offsetof(TQtlFileHeader, ColorMode) == 144);
static_assert(sizeof(TQtlBlockHeader) == 128);
static_assert(offsetof(TQtlBlockHeader, Flags) == 4);
static_assert(offsetof(TQtlBlockHeader, DataSize) == 24);

inline constexpr uint8_t kQtlMagic[3] = {'Q', 'T', 'L'};
inline constexpr int32_t kPaletteSize = 256 * 4;
inline constexpr int32_t kHeaderAndPaletteSize = sizeof(TQtlFileHeader) + kPaletteSize;  // 1184
inline constexpr uint32_t kCodedFlag = 0x20;

// Reading the records; both raise EReadError on a short read.
inline TOutcome ReadFileHeader(TStream& source, TQtlFileHeader& header) {
  return source.ReadBuffer(&header, sizeof header);
}
inline TOutcome ReadBlockHeader(TStream& source, TQtlBlockHeader& header) {
  return source.ReadBuffer(&header, sizeof header);
}

// The decodability tests of the file header, in the order they are applied
// after the size test: dimensions and colour mode, then the magic.
inline bool HasDecodableDimensions(const TQtlFileHeader& header) {
  return header.Width >= 1 && header.Height >= 1 && header.ColorMode >= 1;
}
inline bool HasQtlMagic(const uint8_t* first3) {
  return first3[0] == kQtlMagic[0] && first3[1] == kQtlMagic[1] && first3[2] == kQtlMagic[2];
}

// The length of a row of the pixel block, as a Windows DIB of 8 bits has it:
// `width` bytes rounded up to a multiple of 4 (1 to 4 give 4, 5 gives 8).
// Every face and tool takes it from here. Expects a width of at least 0.
inline constexpr uint64_t RowStride(int32_t width) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(width)) + 3) & ~uint64_t{3};
}

// The pixel byte count is RowStride x Height; it is reported only when the
// true product fits in 31 bits, since the host's bitmap header describes that
// many bytes and the pixel block must never be smaller than that. Expects
// Width and Height of at least 1.
inline bool PixelByteCount(const TQtlFileHeader& header, int32_t& byteCount) {
  const uint64_t count = RowStride(header.Width) * static_cast<uint64_t>(header.Height);  // < 2^63
  if (count > INT32_MAX) return false;
  byteCount = static_cast<int32_t>(count);
  return true;
}

}  // namespace qtl
