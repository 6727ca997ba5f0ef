// The QTL records and the tests that decide whether a file header can be decoded.
#include <gtest/gtest.h>

#include "format/qtl_records.h"
#include "writer/qtl_writer.h"

namespace qtl {
namespace {

// The braces zero the remaining fields, so the magic is not valid here and the dimension checks
// must pass without it.
TQtlFileHeader HeaderOf(int32_t width, int32_t height, int32_t colorMode = 1) {
  TQtlFileHeader header{};
  header.Width = width;
  header.Height = height;
  header.ColorMode = colorMode;
  return header;
}

struct TByteCountCase {
  int32_t width;
  int32_t height;
  bool fits;
  int32_t byteCount;
};

// The stride is the width rounded up to a multiple of 4: width 5 gives 8, and two rows give 16
// bytes. Width 2147483645 rounds up to 2^31, so the rounding itself must not overflow either.
TEST(PixelByteCount, IsStrideTimesHeightWhenItFitsIn31Bits) {
  const TByteCountCase cases[] = {
      {1, 1, true, 4},
      {3, 2, true, 8},
      {4, 1, true, 4},
      {5, 2, true, 16},
      {4096, 4096, true, 16777216},
      {2147483644, 1, true, 2147483644},
      {1, 536870911, true, 2147483644},
      // The products that a 32-bit multiply would wrap.
      {65536, 65536, false, 0},
      {2147483645, 1, false, 0},  // stride 2^31
      {65535, 65537, false, 0},   // wraps to 65536
      {INT32_MAX, INT32_MAX, false, 0},
      {1, 536870912, false, 0},  // exactly 2^31
  };
  for (const TByteCountCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    int32_t byteCount = -1;
    EXPECT_EQ(PixelByteCount(HeaderOf(c.width, c.height), byteCount), c.fits);
    // On failure only the return value is checked; the 0 in those table rows is a filler and the
    // output stays unspecified.
    if (c.fits) {
      EXPECT_EQ(byteCount, c.byteCount);
    }
  }
}

// Only the lower bound matters: a color mode of 5 passes as well as 1, while zero or a negative
// value in a tested field fails.
TEST(DecodableDimensions, NeedWidthHeightAndColorModeOfAtLeastOne) {
  EXPECT_TRUE(HasDecodableDimensions(HeaderOf(1, 1, 1)));
  EXPECT_TRUE(HasDecodableDimensions(HeaderOf(3, 2, 5)));
  EXPECT_FALSE(HasDecodableDimensions(HeaderOf(0, 1, 1)));
  EXPECT_FALSE(HasDecodableDimensions(HeaderOf(1, 0, 1)));
  EXPECT_FALSE(HasDecodableDimensions(HeaderOf(1, 1, 0)));
  EXPECT_FALSE(HasDecodableDimensions(HeaderOf(-3, 1, 1)));
  EXPECT_FALSE(HasDecodableDimensions(HeaderOf(1, INT32_MIN, 1)));
}

TEST(Magic, IsComparedByteForByte) {
  // The ASCII codes of "QTL"; the arrays below differ in letter case or only in the third byte.
  const uint8_t yes[] = {0x51, 0x54, 0x4C};
  const uint8_t lower[] = {0x71, 0x74, 0x6C};
  const uint8_t nul[] = {0x51, 0x54, 0x00};
  const uint8_t m[] = {0x51, 0x54, 0x4D};
  EXPECT_TRUE(HasQtlMagic(yes));
  EXPECT_FALSE(HasQtlMagic(lower));
  EXPECT_FALSE(HasQtlMagic(nul));
  EXPECT_FALSE(HasQtlMagic(m));
}

TEST(Records, ReadFromASourceAsStored) {
  writer::TQtlPicture picture = writer::MakeTestPicture(3, 2, false);
  picture.colorMode = 7;
  picture.headerSize = 200;
  std::vector<uint8_t> file = writer::WriteQtl(picture);
  // 0xDF is 1101 1111 in binary, so this sets every flag except bit 5. It patches the finished
  // file, and must come before the source is made over those bytes.
  writer::PutLE32(file, writer::kFlagsOffset, 0xFFFFFFDF);
  TBufferStream source(file.data(), int32_t(file.size()));

  TQtlFileHeader header;
  ASSERT_TRUE(ReadFileHeader(source, header).Ok());
  EXPECT_EQ(header.Width, 3);
  EXPECT_EQ(header.Height, 2);
  EXPECT_EQ(header.ColorMode, 7);
  EXPECT_TRUE(HasQtlMagic(header.Magic));

  // The palette lies between the two headers, so the position has to be moved past it before the
  // block header is read.
  source.SetPosition(kHeaderAndPaletteSize);
  TQtlBlockHeader block;
  ASSERT_TRUE(ReadBlockHeader(source, block).Ok());
  EXPECT_EQ(block.HeaderSize, 200);
  EXPECT_EQ(block.Flags & kCodedFlag, 0u) << "every bit but bit 5 still means raw";
  // Width 3 has a stride of 4, and two raw rows make 8 bytes.
  EXPECT_EQ(block.DataSize, 8);
}

TEST(Records, ShortSourceRaisesReadError) {
  std::vector<uint8_t> bytes(159, 0);
  TBufferStream source(bytes.data(), 159);
  TQtlFileHeader header;
  // `Raised` yields a pointer, so the error is identified by its address and not by its contents.
  EXPECT_EQ(ReadFileHeader(source, header).Raised(), &kReadError);
}

}  // namespace
}  // namespace qtl
