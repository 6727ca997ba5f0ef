// Writes QTL files: for the test suites' fixtures and for the tools, so that
// both make their pictures in one way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/qtl_records.h"

namespace qtl::writer {

// A picture and the choices a writer makes about storing it.
struct TQtlPicture {
  int32_t width = 1;
  int32_t height = 1;
  int32_t colorMode = 1;
  std::string comment;  // bytes stored at offset 3 (124 at most), NUL-ended if shorter
  std::array<uint8_t, 1024> palette{};  // 256 RGBQUAD entries, stored unchanged
  std::vector<uint8_t> pixels;          // stride x height bytes, bottom row first
  bool coded = false;                   // run-length code the pixels
  int32_t headerSize = 128;             // the block header's length (below 128: data overlaps it)
};

// The row length of the pixel block (the core's RowStride), for pictures a
// QTL file can hold.
inline uint32_t Stride(int32_t width) {
  return static_cast<uint32_t>(RowStride(width));
}

// The shortest stream that the plug-in's decoder expands back to `pixels`:
// equal neighbours go into runs (at most 255 each), a remainder of one becomes
// a literal, and a stream that ends in a literal gets its two look-ahead bytes.
std::vector<uint8_t> EncodeRunLength(const uint8_t* pixels, size_t count);

// The whole file: header, palette, block header and pixel data. DataSize is
// the stored data's length, capped at the pixel byte count.
std::vector<uint8_t> WriteQtl(const TQtlPicture& picture);

// A picture of the given size whose pixels and palette are a simple function
// of their position, with the padding bytes of every row zero.
TQtlPicture MakeTestPicture(int32_t width, int32_t height, bool coded);

// Little-endian field access, for tests that patch a written file.
void PutLE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint32_t GetLE32(const uint8_t* bytes);

// Field offsets in the file.
inline constexpr size_t kWidthOffset = 136;
inline constexpr size_t kHeightOffset = 140;
inline constexpr size_t kColorModeOffset = 144;
inline constexpr size_t kPaletteOffset = 160;
inline constexpr size_t kBlockHeaderOffset = 1184;
inline constexpr size_t kHeaderSizeOffset = kBlockHeaderOffset + 0;
inline constexpr size_t kFlagsOffset = kBlockHeaderOffset + 4;
inline constexpr size_t kDataSizeOffset = kBlockHeaderOffset + 24;
inline constexpr size_t kPixelDataOffset = kBlockHeaderOffset + 128;  // with HeaderSize 128

}  // namespace qtl::writer
