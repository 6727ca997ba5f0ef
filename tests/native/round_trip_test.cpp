// Whatever the writer stores, the plug-in gives back: random pictures of every
// small size, raw and run-length coded, with random palettes.
#include <gtest/gtest.h>

#include <random>

#include "plugin/susie.h"
#include "test_support.h"
#include "writer/qtl_writer.h"

namespace qtl {
namespace {

using TBytes = std::vector<uint8_t>;

// Pixels of a random picture: `runny` pictures are made of long runs of a few
// colours, the others of any bytes at all. Row padding stays zero.
writer::TQtlPicture RandomPicture(std::mt19937& random, bool runny) {
  writer::TQtlPicture picture;
  picture.width = int32_t(1 + random() % 70);
  picture.height = int32_t(1 + random() % 70);
  for (uint8_t& b : picture.palette) b = uint8_t(random());
  const uint32_t stride = writer::Stride(picture.width);
  picture.pixels.assign(size_t(stride) * size_t(picture.height), 0);
  uint8_t value = 0;
  size_t left = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      if (left == 0) {
        value = runny ? uint8_t(random() % 4) : uint8_t(random());
        left = runny ? 1 + random() % 600 : 1 + random() % 3;
      }
      --left;
      picture.pixels[size_t(y) * stride + size_t(x)] = value;
    }
  }
  return picture;
}

class RoundTrip : public testing::THeapTest {};

TEST_F(RoundTrip, RandomPicturesComeBackUnchanged) {
  std::mt19937 random(20261220);
  int pictures = 0;
  for (int i = 0; i < 400; ++i) {
    writer::TQtlPicture picture = RandomPicture(random, i % 2 == 1);
    for (bool coded : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "picture " << i << ", " << picture.width << " x "
                                        << picture.height << (coded ? ", coded" : ", raw"));
      picture.coded = coded;
      const TBytes file = writer::WriteQtl(picture);
      THLocal info = nullptr, bits = nullptr;
      ASSERT_EQ(GetPicture(reinterpret_cast<const char*>(file.data()), TLongPtr(file.size()),
                           kSourceMemory, &info, &bits, nullptr, 0),
                0);
      const TBytes infoBytes = testing::BlockBytes(info);
      const TBytes bitsBytes = testing::BlockBytes(bits);
      heap::Free(info);
      heap::Free(bits);
      ASSERT_TRUE(bitsBytes == picture.pixels);
      ASSERT_TRUE(
          std::equal(picture.palette.begin(), picture.palette.end(), infoBytes.begin() + 40));
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, 800);
}

TEST(EncodeRunLength, StoresEqualNeighboursInRuns) {
  struct {
    TBytes pixels;
    TBytes stream;
  } const cases[] = {
      {{1}, {1, 0, 0}},                          // a literal and its two look-ahead bytes
      {{1, 1}, {1, 1, 2}},                       // equal neighbours always make a run
      {{1, 2}, {1, 2, 3, 0}},                    // two literals, then look-ahead
      {{7, 7, 7, 8}, {7, 7, 3, 8, 9, 0}},        // a run, then a literal
      {TBytes(256, 5), {5, 5, 255, 5, 4, 0}},    // 255 and one more as a literal
      {TBytes(257, 5), {5, 5, 255, 5, 5, 2}},    // 255 and a run of two
      {TBytes(510, 0), {0, 0, 255, 0, 0, 255}},  // exactly two full runs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writer::EncodeRunLength(c.pixels.data(), c.pixels.size()), c.stream);
  }
}

}  // namespace
}  // namespace qtl
