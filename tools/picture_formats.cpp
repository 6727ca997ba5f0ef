// What the BMP and PNG formats of the tools share: the sizes a QTL file can
// hold, and the plug-in's bitmap as the writers take it.
#include "tools/picture_formats.h"

#include <cstring>

namespace qtl::tools {

namespace {

// The plug-in takes pixel data below 2 GiB.
constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 31;

// The BITMAPINFOHEADER and its 256 colours.
constexpr size_t kPalettedInfoSize = 40 + 4 * 256;

}  // namespace

bool TakeSize(uint64_t width, uint64_t height, writer::TQtlPicture& picture, std::string& problem) {
  if (width < 1 || width > 65536 || height < 1 || height > 65536) {
    problem = "the picture's dimensions are out of range";
    return false;
  }
  if (uint64_t{writer::Stride(int32_t(width))} * height >= kMaxPixelBytes) {
    problem = "the picture is too large for a QTL file (2 GiB of pixels at most)";
    return false;
  }
  picture.width = int32_t(width);
  picture.height = int32_t(height);
  return true;
}

bool PalettedDibSize(const TDib& dib, int32_t& width, int32_t& height) {
  if (dib.info == nullptr || dib.bits == nullptr || dib.infoSize < kPalettedInfoSize) return false;
  uint16_t bitCount;
  std::memcpy(&width, dib.info + 4, 4);
  std::memcpy(&height, dib.info + 8, 4);
  std::memcpy(&bitCount, dib.info + 14, 2);
  if (bitCount != 8 || width <= 0 || height <= 0) return false;
  // What the rows below read must be there.
  const size_t stride = writer::Stride(width);
  return dib.bitsSize / stride >= static_cast<size_t>(height);
}

}  // namespace qtl::tools
