// BMP files: read into a QTL picture (qtlpack), and written from the
// plug-in's bitmap (qtlconv).
#include <cstring>

#include "tools/picture_formats.h"
#include "tools/true_colour.h"

namespace qtl::tools {

using writer::TQtlPicture;

namespace {

uint32_t LE32(const TBytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t LE16(const TBytes& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

// A channel of a 32-bit BMP: eight contiguous bits of each pixel, or none.
struct TChannel {
  uint32_t mask = 0;
  int shift = 0;
  uint8_t Of(uint32_t pixel, uint8_t none) const {
    return mask == 0 ? none : uint8_t((pixel & mask) >> shift);
  }
};

bool MakeChannel(uint32_t mask, TChannel& channel) {
  channel.mask = mask;
  if (mask == 0) return true;
  while (((mask >> channel.shift) & 1) == 0) ++channel.shift;
  return mask >> channel.shift == 0xFF;
}

// The bit masks of a 32-bit BMP. Only BI_BITFIELDS and BI_ALPHABITFIELDS
// have them; without an alpha mask, every pixel is opaque.
bool ReadMasks(const TBytes& file, uint32_t infoSize, uint32_t compression, TChannel (&rgba)[4],
               std::string& problem) {
  uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  if (compression != kBiRgb) {
    // At byte 54 either way: the fields of a header of 52 bytes or more (56
    // with the alpha mask), or what follows a 40-byte header.
    const size_t count = compression == kBiAlphaBitfields || infoSize >= 56 ? 4 : 3;
    if (54 + 4 * count > file.size()) {
      problem = "the BMP's bit masks are cut off";
      return false;
    }
    for (size_t i = 0; i < count; ++i) masks[i] = LE32(file, 14 + 40 + 4 * i);
  }
  for (size_t i = 0; i < 4; ++i) {
    if (!MakeChannel(masks[i], rgba[i]) || (i < 3 && masks[i] == 0)) {
      problem = "only BMP files with 8 bits for each colour are taken";
      return false;
    }
  }
  return true;
}

}  // namespace

// Bottom-up or top-down rows. Every offset is checked against the file's
// length before use.
bool PictureFromBmp(const TBytes& file, TQtlPicture& picture, std::string& problem) {
  if (file.size() < 54 || !IsBmp(file)) {
    problem = "not a BMP file";
    return false;
  }
  const uint32_t offBits = LE32(file, 10);
  const uint32_t infoSize = LE32(file, 14);
  const int32_t width = int32_t(LE32(file, 18));
  const int32_t height = int32_t(LE32(file, 22));
  const uint16_t bits = LE16(file, 28);
  const uint32_t compression = LE32(file, 30);
  const bool paletted = (bits == 1 || bits == 4 || bits == 8) && compression == kBiRgb;
  const bool trueColour = (bits == 24 && compression == kBiRgb) ||
                          (bits == 32 && (compression == kBiRgb || compression == kBiBitfields ||
                                          compression == kBiAlphaBitfields));
  if (infoSize < 40 || (!paletted && !trueColour)) {
    problem = "only uncompressed BMP files of 1, 4, 8, 24 or 32 bits per pixel are taken";
    return false;
  }
  const int64_t signedRows = height;
  const uint64_t rows = uint64_t(signedRows < 0 ? -signedRows : signedRows);
  if (width < 1 || !TakeSize(uint64_t(width), rows, picture, problem)) {
    problem = "the BMP's dimensions are out of range";
    return false;
  }
  // Rows of whole 32-bit words.
  const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  if (uint64_t{offBits} + stride * rows > file.size()) {
    problem = "the BMP's pixels are cut off";
    return false;
  }
  // Row y from the top of the picture.
  auto rowAt = [&](uint64_t y) {
    const uint64_t stored = height > 0 ? rows - 1 - y : y;
    return file.data() + offBits + stored * stride;
  };

  if (paletted) {
    // biClrUsed, 0 meaning all that the indices reach.
    const uint32_t reach = 1u << bits;
    uint32_t colours = LE32(file, 46);
    if (colours == 0 || colours > reach) colours = reach;
    const uint64_t paletteAt = 14 + uint64_t{infoSize};
    if (paletteAt + 4 * uint64_t{colours} > file.size()) {
      problem = "the BMP's palette is cut off";
      return false;
    }
    picture.palette.fill(0);
    std::memcpy(picture.palette.data(), file.data() + paletteAt, 4 * colours);
    const uint32_t qtlStride = qtl::writer::Stride(width);
    picture.pixels.assign(size_t{qtlStride} * rows, 0);
    for (uint64_t y = 0; y < rows; ++y) {
      // QTL rows are bottom-up.
      uint8_t* out = &picture.pixels[size_t(rows - 1 - y) * qtlStride];
      const uint8_t* in = rowAt(y);
      if (bits == 8) {
        std::memcpy(out, in, size_t(width));
        continue;
      }
      // The leftmost pixel in the most significant bits of its byte.
      const unsigned perByte = 8 / bits;
      for (size_t x = 0; x < size_t(width); ++x) {
        const unsigned shift = 8 - bits - bits * unsigned(x % perByte);
        out[x] = uint8_t((in[x / perByte] >> shift) & (reach - 1));
      }
    }
    return true;
  }

  TChannel rgba[4];
  if (bits == 32 && !ReadMasks(file, infoSize, compression, rgba, problem)) return false;
  TExactPalette palette(picture);
  for (uint64_t y = 0; y < rows; ++y) {
    const uint8_t* row = rowAt(y);
    for (int32_t x = 0; x < width; ++x) {
      bool taken;
      if (bits == 24) {
        const uint8_t* p = row + 3 * size_t(x);
        taken = palette.Add(x, int32_t(y), p[2], p[1], p[0], 0xFF, problem);
      } else {
        const uint8_t* p = row + 4 * size_t(x);
        const uint32_t pixel = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        taken = palette.Add(x, int32_t(y), rgba[0].Of(pixel, 0), rgba[1].Of(pixel, 0),
                            rgba[2].Of(pixel, 0), rgba[3].Of(pixel, 0xFF), problem);
      }
      if (!taken) return false;
    }
  }
  return palette.Finish(problem);
}

bool IsBmp(const TBytes& file) {
  return file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
}

bool BmpOfDib(const TDib& dib, TBytes& file, std::string& problem) {
  int32_t width = 0, height = 0;
  if (!PalettedDibSize(dib, width, height)) {
    problem = "the plug-in gave a bitmap that is not 8-bit and paletted";
    return false;
  }
  const uint32_t offBits = 14 + static_cast<uint32_t>(dib.infoSize);
  const uint32_t fileSize = offBits + static_cast<uint32_t>(dib.bitsSize);
  file.assign(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  for (int i = 0; i < 4; ++i) file[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
  for (int i = 0; i < 4; ++i) file[10 + i] = static_cast<uint8_t>(offBits >> (8 * i));
  file.insert(file.end(), dib.info, dib.info + dib.infoSize);
  file.insert(file.end(), dib.bits, dib.bits + dib.bitsSize);
  return true;
}

}  // namespace qtl::tools
