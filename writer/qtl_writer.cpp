/*
 * Builds a QTL file as bytes in memory. WriteQtl takes the pixels raw or through EncodeRunLength,
 * lays out a zero-filled buffer and sets the header fields at fixed offsets with PutLE32.
 * MakeTestPicture supplies a predictable picture to feed it.
 */
#include "writer/qtl_writer.h"

#include <algorithm>
#include <cstring>

namespace qtl::writer {

std::vector<uint8_t> EncodeRunLength(const uint8_t* pixels, size_t count) {
  std::vector<uint8_t> code;
  code.reserve(count + 2);
  bool endsInLiteral = false;
  uint8_t lastLiteral = 0;
  for (size_t i = 0; i < count;) {
    const uint8_t value = pixels[i];
    size_t length = 1;
    while (i + length < count && pixels[i + length] == value) ++length;
    i += length;
    // Runs of up to 255; a single pixel left over is a literal, which the next
    // unit (a different value, or the look-ahead bytes) keeps from being read
    // as a run marker.
    for (; length >= 2; length -= std::min<size_t>(length, 255)) {
      // A run of 300 gives units of 255 and 45; one of 256 gives 255 and a literal.
      code.insert(code.end(), {value, value, static_cast<uint8_t>(std::min<size_t>(length, 255))});
    }
    endsInLiteral = length == 1;
    if (endsInLiteral) {
      code.push_back(value);
      lastLiteral = value;
    }
  }
  // Flipping the low bit guarantees a byte unlike the literal, so the two can't form a run marker:
  // 5 5 5 7 becomes 5 5 3 7 6 0.
  if (endsInLiteral) code.insert(code.end(), {static_cast<uint8_t>(lastLiteral ^ 1), 0});
  return code;
}

void PutLE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLE32(const uint8_t* bytes) {
  // The top byte is widened first, since shifting it as a signed int could reach the sign bit.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::vector<uint8_t> WriteQtl(const TQtlPicture& picture) {
  const std::vector<uint8_t> data =
      picture.coded ? EncodeRunLength(picture.pixels.data(), picture.pixels.size())
                    : picture.pixels;
  const size_t blockHeader = std::max<int32_t>(picture.headerSize, 0);
  const size_t dataStart = kBlockHeaderOffset + blockHeader;
  // At least 1312 bytes, so the block header fields fit even when a short header and little data
  // would end sooner.
  std::vector<uint8_t> file(std::max(dataStart + data.size(), kPixelDataOffset), 0);

  std::memcpy(file.data(), "QTL", 3);
  std::memcpy(file.data() + 3, picture.comment.data(),
              std::min<size_t>(picture.comment.size(), 124));
  PutLE32(file, kWidthOffset, static_cast<uint32_t>(picture.width));
  PutLE32(file, kHeightOffset, static_cast<uint32_t>(picture.height));
  PutLE32(file, kColorModeOffset, static_cast<uint32_t>(picture.colorMode));
  std::memcpy(file.data() + kPaletteOffset, picture.palette.data(), picture.palette.size());

  PutLE32(file, kHeaderSizeOffset, static_cast<uint32_t>(picture.headerSize));
  PutLE32(file, kFlagsOffset, picture.coded ? 0x20 : 0);
  const size_t byteCount = picture.pixels.size();
  // Code can outgrow the pixels: 1 1 2 2 takes six bytes, yet the field says 4. All six are still
  // stored.
  PutLE32(file, kDataSizeOffset, static_cast<uint32_t>(std::min(data.size(), byteCount)));
  // Copied last: with a headerSize below 28 the data overwrites header fields set above.
  std::copy(data.begin(), data.end(), file.begin() + static_cast<ptrdiff_t>(dataStart));
  return file;
}

TQtlPicture MakeTestPicture(int32_t width, int32_t height, bool coded) {
  TQtlPicture picture;
  picture.width = width;
  picture.height = height;
  picture.coded = coded;
  picture.comment = "test picture";
  for (size_t i = 0; i < picture.palette.size(); ++i) {
    picture.palette[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  const uint32_t stride = Stride(width);
  // Zero marks padding only, as the pixel values below run from 1 to 251.
  picture.pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Short runs and literals: bands of equal pixels along each row.
      picture.pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] =
          static_cast<uint8_t>((x / 3 + y * 5) % 251 + 1);
    }
  }
  return picture;
}

}  // namespace qtl::writer
