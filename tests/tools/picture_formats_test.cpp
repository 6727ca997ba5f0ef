// The tools' picture formats, called directly: the QTL pictures that the BMP
// and PNG readers make, and the sentences of what they refuse.
#include "tools/picture_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "writer/qtl_writer.h"

namespace {

using qtl::tools::TBytes;
using qtl::writer::TQtlPicture;

// What a reader gives for a file: the picture, or the sentence of its refusal.
struct TRead {
  bool taken = false;
  TQtlPicture picture;
  std::string problem;
};

TRead ReadBmp(const TBytes& file) {
  TRead read;
  read.taken = qtl::tools::PictureFromBmp(file, read.picture, read.problem);
  return read;
}

// Compares what matters of two pictures, saying where they first differ.
void ExpectSamePicture(const TQtlPicture& got, const TQtlPicture& expected) {
  ASSERT_EQ(got.width, expected.width);
  ASSERT_EQ(got.height, expected.height);
  for (size_t i = 0; i < expected.palette.size(); ++i) {
    ASSERT_EQ(got.palette[i], expected.palette[i]) << "palette byte " << i;
  }
  ASSERT_EQ(got.pixels.size(), expected.pixels.size());
  const uint32_t stride = qtl::writer::Stride(expected.width);
  for (size_t i = 0; i < expected.pixels.size(); ++i) {
    ASSERT_EQ(got.pixels[i], expected.pixels[i])
        << "pixel (" << i % stride << ", " << i / stride << ") of the stored rows";
  }
}

// --- BMP files ------------------------------------------------------------------------

// A paletted BMP of `bits` a pixel, uncompressed: `indices` top-down, the
// palette's `colours` entries, biClrUsed as given. The rows' padding bits
// are set, which readers must not take for pixels.
struct TBmp {
  int bits = 4;
  int32_t width = 1;
  int32_t height = 1;
  bool topDown = false;
  std::vector<uint8_t> indices;
  uint32_t colours = 16;
  uint32_t clrUsed = 0;
};

TBytes WriteBmp(const TBmp& spec) {
  const size_t stride = (size_t(spec.width) * size_t(spec.bits) + 31) / 32 * 4;
  const size_t offBits = 14 + 40 + 4 * size_t{spec.colours};
  TBytes bmp(offBits + stride * size_t(spec.height), 0xFF);
  std::fill(bmp.begin(), bmp.begin() + 54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  qtl::writer::PutLE32(bmp, 2, uint32_t(bmp.size()));
  qtl::writer::PutLE32(bmp, 10, uint32_t(offBits));
  qtl::writer::PutLE32(bmp, 14, 40);
  qtl::writer::PutLE32(bmp, 18, uint32_t(spec.width));
  qtl::writer::PutLE32(bmp, 22, uint32_t(spec.topDown ? -spec.height : spec.height));
  bmp[26] = 1;
  bmp[28] = uint8_t(spec.bits);
  qtl::writer::PutLE32(bmp, 46, spec.clrUsed);
  for (uint32_t i = 0; i < spec.colours; ++i) {
    // Blue, green, red and a fourth byte, all distinct.
    qtl::writer::PutLE32(bmp, 54 + 4 * size_t{i}, 0x01030507u * (i + 1));
  }
  const int perByte = 8 / spec.bits;
  for (int32_t y = 0; y < spec.height; ++y) {
    const int32_t stored = spec.topDown ? y : spec.height - 1 - y;
    uint8_t* row = &bmp[offBits + size_t(stored) * stride];
    std::fill(row, row + (size_t(spec.width) + size_t(perByte) - 1) / size_t(perByte), 0xFF);
    for (int32_t x = 0; x < spec.width; ++x) {
      const int shift = 8 - spec.bits - spec.bits * (x % perByte);
      uint8_t& byte = row[x / perByte];
      const uint8_t index = spec.indices[size_t(y) * size_t(spec.width) + size_t(x)];
      byte = uint8_t((byte & ~(((1 << spec.bits) - 1) << shift)) | index << shift);
    }
  }
  return bmp;
}

// Every index of the depth, in an order of their own.
TBmp IndexedBmp(int bits, int32_t width, int32_t height, bool topDown) {
  TBmp bmp;
  bmp.bits = bits;
  bmp.width = width;
  bmp.height = height;
  bmp.topDown = topDown;
  bmp.colours = 1u << bits;
  for (int32_t i = 0; i < width * height; ++i) {
    bmp.indices.push_back(uint8_t((i * 7 + i / width) % (1 << bits)));
  }
  return bmp;
}

// The QTL picture of a BMP, worked out here: the indices as stored, the
// palette's entries as stored (fourth bytes too), the others 0.
TQtlPicture PictureOfBmp(const TBmp& bmp, const TBytes& file) {
  TQtlPicture picture;
  picture.width = bmp.width;
  picture.height = bmp.height;
  const uint32_t entries = bmp.clrUsed != 0 ? bmp.clrUsed : 1u << bmp.bits;
  std::copy_n(file.begin() + 54, 4 * entries, picture.palette.begin());
  const uint32_t stride = qtl::writer::Stride(bmp.width);
  picture.pixels.assign(size_t{stride} * size_t(bmp.height), 0);
  for (int32_t y = 0; y < bmp.height; ++y) {
    for (int32_t x = 0; x < bmp.width; ++x) {
      picture.pixels[size_t(bmp.height - 1 - y) * stride + size_t(x)] =
          bmp.indices[size_t(y) * size_t(bmp.width) + size_t(x)];
    }
  }
  return picture;
}

// 1- and 4-bit BMPs, bottom-up and top-down, of widths that end their rows
// within a byte, at a byte and at a 32-bit word; with all their colours, and
// with fewer (biClrUsed), where the indices beyond still keep their values.
TEST(PictureFormats, OneAndFourBitBmpsKeepTheirIndices) {
  struct {
    int bits;
    int32_t width;
    uint32_t clrUsed;
  } const cases[] = {
      {1, 1, 0}, {1, 7, 0}, {1, 9, 0}, {1, 32, 0}, {1, 33, 0}, {1, 13, 1},  {1, 13, 2},
      {4, 1, 0}, {4, 3, 0}, {4, 8, 0}, {4, 9, 0},  {4, 17, 5}, {4, 17, 16},
  };
  for (const auto& c : cases) {
    for (const bool topDown : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.width << " wide, biClrUsed "
                                        << c.clrUsed << (topDown ? ", top-down" : ", bottom-up"));
      TBmp bmp = IndexedBmp(c.bits, c.width, 6, topDown);
      bmp.clrUsed = c.clrUsed;
      if (c.clrUsed != 0) bmp.colours = c.clrUsed;
      const TBytes file = WriteBmp(bmp);
      const TRead read = ReadBmp(file);
      ASSERT_TRUE(read.taken) << read.problem;
      ExpectSamePicture(read.picture, PictureOfBmp(bmp, file));
    }
  }
}

// A BMP that ends inside its palette or its pixels, or any shorter prefix of
// one, is refused and nothing past its end is read (the sanitizers would say).
TEST(PictureFormats, BmpsCutShortAreRefused) {
  for (const int bits : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << bits << " bits");
    TBmp bmp = IndexedBmp(bits, 11, 3, false);
    bmp.clrUsed = bmp.colours = 2;
    const TBytes whole = WriteBmp(bmp);
    // The pixels are checked first: to end in the palette, a file has its
    // pixels (one short row) over the palette's start.
    TBmp oneRow = IndexedBmp(bits, 11, 1, false);
    TBytes paletteCut = WriteBmp(oneRow);
    qtl::writer::PutLE32(paletteCut, 10, 54);
    const size_t rowBytes = bits == 1 ? 4 : 8;  // 11 pixels, in 32-bit words
    paletteCut.resize(54 + rowBytes);           // short of 2 or 16 entries
    struct {
      const char* name;
      TBytes file;
      const char* problem;
    } const cases[] = {
        {"the last byte of the pixels gone", TBytes(whole.begin(), whole.end() - 1),
         "the BMP's pixels are cut off"},
        {"a palette longer than the file", paletteCut, "the BMP's palette is cut off"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const TRead read = ReadBmp(c.file);
      EXPECT_FALSE(read.taken);
      EXPECT_EQ(read.problem, c.problem);
    }
    for (size_t length = 0; length < whole.size(); ++length) {
      const TRead read = ReadBmp(TBytes(whole.begin(), whole.begin() + ptrdiff_t(length)));
      ASSERT_FALSE(read.taken) << length << " bytes";
      ASSERT_FALSE(read.problem.empty()) << length << " bytes";
    }
    EXPECT_TRUE(ReadBmp(whole).taken);
  }
}

TEST(PictureFormats, BmpsOfOtherDepthsOrCompressedAreRefused) {
  struct {
    int bits;
    uint32_t compression;
  } const cases[] = {{2, 0}, {16, 0}, {4, 2 /* BI_RLE4 */}, {8, 1 /* BI_RLE8 */}, {1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, compression " << c.compression);
    TBytes file = WriteBmp(IndexedBmp(c.bits == 16 || c.bits == 2 ? 1 : c.bits, 4, 4, false));
    file[28] = uint8_t(c.bits);
    qtl::writer::PutLE32(file, 30, c.compression);
    const TRead read = ReadBmp(file);
    EXPECT_FALSE(read.taken);
    EXPECT_EQ(read.problem,
              "only uncompressed BMP files of 1, 4, 8, 24 or 32 bits per pixel are taken");
  }
}

}  // namespace
