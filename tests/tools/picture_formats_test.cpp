// The tools' picture formats, called directly: the QTL pictures that the BMP
// and PNG readers make, the sentences of what they refuse, and the Windows
// builds' PNG reader and writer (WIC) held to this build's (libpng) through
// a program of theirs run under Wine.
#include "tools/picture_formats.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/process.h"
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

TRead ReadPng(const TBytes& file) {
  TRead read;
  read.taken = qtl::tools::PictureFromPng(file, read.picture, read.problem);
  return read;
}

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

// --- PNG files, written with libpng ---------------------------------------------------

// A PNG to write: its samples top-down, `Channels(type)` a pixel, each of
// `depth` bits; a palette and the tRNS chunk where given.
struct TPng {
  uint32_t width = 1;
  uint32_t height = 1;
  int type = PNG_COLOR_TYPE_GRAY;
  int depth = 8;
  std::vector<uint16_t> samples;
  std::vector<png_color> palette;     // PLTE
  std::vector<uint8_t> paletteAlpha;  // tRNS of a paletted PNG
  bool keyed = false;                 // tRNS of a grey or RGB PNG: `key`
  png_color_16 key{};
  bool interlaced = false;

  size_t Channels() const {
    switch (type) {
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
      case PNG_COLOR_TYPE_RGB:
        return 3;
      case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
      default:
        return 1;
    }
  }
  uint16_t& At(uint32_t x, uint32_t y, size_t channel = 0) {
    return samples[(size_t{y} * width + x) * Channels() + channel];
  }
};

TPng MakePng(int type, int depth, uint32_t width, uint32_t height) {
  TPng png;
  png.type = type;
  png.depth = depth;
  png.width = width;
  png.height = height;
  png.samples.assign(size_t{width} * height * png.Channels(), 0);
  return png;
}

void AppendToBytes(png_structp png, png_bytep bytes, png_size_t count) {
  auto* file = static_cast<TBytes*>(png_get_io_ptr(png));
  file->insert(file->end(), bytes, bytes + count);
}

// Rows below 8 bits are packed, leftmost pixel first, and their padding bits
// set, which readers must not take for pixels.
TBytes WritePng(const TPng& description) {
  const size_t channels = description.Channels();
  std::vector<TBytes> rows(description.height);
  for (uint32_t y = 0; y < description.height; ++y) {
    TBytes& row = rows[y];
    const size_t count = size_t{description.width} * channels;
    const uint16_t* samples = &description.samples[y * count];
    if (description.depth < 8) {
      row.assign((count * size_t(description.depth) + 7) / 8, 0xFF);
      for (size_t i = 0; i < count; ++i) {
        const size_t bit = i * size_t(description.depth);
        const unsigned shift = 8 - unsigned(description.depth) - unsigned(bit % 8);
        row[bit / 8] = uint8_t((row[bit / 8] & ~(((1u << description.depth) - 1) << shift)) |
                               (samples[i] << shift));
      }
    } else {
      for (size_t i = 0; i < count; ++i) {
        if (description.depth == 16) row.push_back(uint8_t(samples[i] >> 8));
        row.push_back(uint8_t(samples[i]));
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (TBytes& row : rows) pointers.push_back(row.data());
  TBytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Nothing that the jump would skip is made after this.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  png_set_write_fn(png, &file, AppendToBytes, nullptr);
  png_set_IHDR(png, info, description.width, description.height, description.depth,
               description.type, description.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!description.palette.empty())
    png_set_PLTE(png, info, description.palette.data(), int(description.palette.size()));
  if (!description.paletteAlpha.empty()) {
    png_set_tRNS(png, info, description.paletteAlpha.data(), int(description.paletteAlpha.size()),
                 nullptr);
  }
  if (description.keyed) png_set_tRNS(png, info, nullptr, 0, &description.key);
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// A greyscale PNG (with alpha for the colour type that has it) whose levels
// cover the depth's range, in an order of their own; opaque. 13 pixels a row,
// so that rows below 8 bits end in padding bits.
TPng GreyRamp(int type, int depth, bool interlaced = false) {
  TPng png = MakePng(type, depth, 13, 21);
  png.interlaced = interlaced;
  const unsigned levels = depth == 16 ? 256 : 1u << depth;
  for (uint32_t i = 0; i < png.width * png.height; ++i) {
    // 97 is prime to every number of levels: the first `levels` pixels take each once.
    const auto level = uint16_t(i * 97 % levels);
    png.samples[i * png.Channels()] = depth == 16 ? uint16_t(level * 257) : level;
    if (png.Channels() == 2) png.samples[i * 2 + 1] = uint16_t((1u << depth) - 1);
  }
  return png;
}

// What the readers make of an opaque greyscale PNG, worked out here: palette
// entry i is level i scaled to 8 bits (the others 0), and each pixel's index
// is its level (of 16 bits, the high byte); rows bottom-up.
TQtlPicture GreyPictureOf(const TPng& png) {
  TQtlPicture picture;
  picture.width = int32_t(png.width);
  picture.height = int32_t(png.height);
  const unsigned levels = png.depth == 16 ? 256 : 1u << png.depth;
  for (unsigned i = 0; i < levels; ++i) {
    const auto grey = uint8_t(i * 255 / (levels - 1));
    picture.palette[4 * i] = picture.palette[4 * i + 1] = picture.palette[4 * i + 2] = grey;
  }
  const uint32_t stride = qtl::writer::Stride(picture.width);
  picture.pixels.assign(size_t{stride} * png.height, 0);
  for (uint32_t y = 0; y < png.height; ++y) {
    for (uint32_t x = 0; x < png.width; ++x) {
      const uint16_t level = png.samples[(size_t{y} * png.width + x) * png.Channels()];
      picture.pixels[size_t{png.height - 1 - y} * stride + x] =
          uint8_t(png.depth == 16 ? level >> 8 : level);
    }
  }
  return picture;
}

TPng Keyed(TPng png, uint16_t grey) {
  png.keyed = true;
  png.key.gray = grey;
  return png;
}

struct TGreyCase {
  const char* name;
  TPng png;
};

// Greyscale PNGs that are taken: every depth, interlaced or not, with an
// opaque alpha channel, and with a tRNS chunk whose level no pixel has.
std::vector<TGreyCase> TakenGreyCases() {
  TPng unusedKey = GreyRamp(PNG_COLOR_TYPE_GRAY, 8);
  for (uint16_t& level : unusedKey.samples) level = uint16_t(level % 200);
  return {
      {"grey1", GreyRamp(PNG_COLOR_TYPE_GRAY, 1)},
      {"grey2", GreyRamp(PNG_COLOR_TYPE_GRAY, 2)},
      {"grey4", GreyRamp(PNG_COLOR_TYPE_GRAY, 4)},
      {"grey8", GreyRamp(PNG_COLOR_TYPE_GRAY, 8)},
      {"grey16", GreyRamp(PNG_COLOR_TYPE_GRAY, 16)},
      {"grey1-interlaced", GreyRamp(PNG_COLOR_TYPE_GRAY, 1, true)},
      {"grey2-interlaced", GreyRamp(PNG_COLOR_TYPE_GRAY, 2, true)},
      {"grey16-interlaced", GreyRamp(PNG_COLOR_TYPE_GRAY, 16, true)},
      {"grey-alpha8", GreyRamp(PNG_COLOR_TYPE_GRAY_ALPHA, 8)},
      {"grey-alpha16", GreyRamp(PNG_COLOR_TYPE_GRAY_ALPHA, 16)},
      {"grey8-unused-key", Keyed(unusedKey, 230)},
      {"grey16-unused-key", Keyed(GreyRamp(PNG_COLOR_TYPE_GRAY, 16), 0x1234)},
  };
}

TEST(PictureFormats, GreyPngsKeepTheirLevels) {
  for (const TGreyCase& c : TakenGreyCases()) {
    SCOPED_TRACE(c.name);
    const TRead read = ReadPng(WritePng(c.png));
    ASSERT_TRUE(read.taken) << read.problem;
    ExpectSamePicture(read.picture, GreyPictureOf(c.png));
  }
}

struct TRefusalCase {
  const char* name;
  TPng png;
  std::string problem;
};

std::string NotOpaque(const char* at, const char* alpha) {
  return std::string("the pixel at ") + at + " is not opaque (alpha " + alpha +
         "): a QTL picture has no transparency";
}
std::string NotWidened(const char* at) {
  return std::string("the pixel at ") + at +
         " has a 16-bit value that is no 8-bit value × 257: there is no exact palette for it";
}

// Greyscale PNGs that are refused, with the first pixel that cannot be taken.
std::vector<TRefusalCase> RefusedGreyCases() {
  std::vector<TRefusalCase> cases;
  auto add = [&](const char* name, TPng png, std::string problem) {
    cases.push_back({name, std::move(png), std::move(problem)});
  };
  TPng png = GreyRamp(PNG_COLOR_TYPE_GRAY_ALPHA, 8);
  png.At(3, 2, 1) = 128;
  png.At(9, 4, 1) = 0;
  add("grey-alpha8-see-through", png, NotOpaque("(3, 2)", "128"));
  png = GreyRamp(PNG_COLOR_TYPE_GRAY_ALPHA, 16);
  png.At(3, 2, 1) = 0x8080;
  add("grey-alpha16-see-through", png, NotOpaque("(3, 2)", "128"));
  png = GreyRamp(PNG_COLOR_TYPE_GRAY_ALPHA, 16);
  png.At(4, 1, 1) = 0xFFFE;  // opaque to the eye, but not exactly
  add("grey-alpha16-alpha-not-widened", png, NotWidened("(4, 1)"));
  png = GreyRamp(PNG_COLOR_TYPE_GRAY, 16);
  png.At(5, 1) = 0x1234;
  png.At(6, 7) = 0x5678;
  add("grey16-not-widened", png, NotWidened("(5, 1)"));
  // tRNS chunks whose level is used: the first pixel of that level.
  add("grey1-key-used", Keyed(GreyRamp(PNG_COLOR_TYPE_GRAY, 1), 1), NotOpaque("(1, 0)", "0"));
  png = GreyRamp(PNG_COLOR_TYPE_GRAY, 8);
  for (uint16_t& level : png.samples) level = uint16_t(level % 200);
  png.At(7, 2) = 201;
  add("grey8-key-used", Keyed(png, 201), NotOpaque("(7, 2)", "0"));
  png = GreyRamp(PNG_COLOR_TYPE_GRAY, 16);
  for (uint16_t& level : png.samples) level = uint16_t(level % (200 * 257));
  png.At(4, 2) = 201 * 257;
  add("grey16-key-used", Keyed(png, 201 * 257), NotOpaque("(4, 2)", "0"));
  return cases;
}

TEST(PictureFormats, GreyPngsThatAreNotOpaqueOrNotExactAreRefused) {
  for (const TRefusalCase& c : RefusedGreyCases()) {
    SCOPED_TRACE(c.name);
    const TRead read = ReadPng(WritePng(c.png));
    EXPECT_FALSE(read.taken);
    EXPECT_EQ(read.problem, c.problem);
  }
}

// A PNG whose header has `bytes` at `at` (its CRC made anew).
TBytes WithHeader(TBytes png, size_t at, const TBytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), png.begin() + ptrdiff_t(at));
  const auto crc = uint32_t(crc32(0, &png[12], 17));  // of the chunk's type and data
  for (size_t i = 0; i < 4; ++i) png[29 + i] = uint8_t(crc >> (24 - 8 * i));
  return png;
}

// A PNG whose header says another size: the readers refuse it from the
// header alone.
TBytes WithSize(const TBytes& png, uint32_t width, uint32_t height) {
  TBytes size;
  for (const uint32_t value : {width, height}) {
    for (size_t i = 0; i < 4; ++i) size.push_back(uint8_t(value >> (24 - 8 * i)));
  }
  return WithHeader(png, 16, size);
}

std::vector<std::pair<std::string, TBytes>> TooLargePngFiles() {
  const TBytes small = WritePng(MakePng(PNG_COLOR_TYPE_GRAY, 1, 1, 1));
  const char* outOfRange = "the picture's dimensions are out of range";
  return {
      {outOfRange, WithSize(small, 65537, 1)},
      {outOfRange, WithSize(small, 1, 65537)},
      // Beyond what libpng takes unless it is asked to.
      {outOfRange, WithSize(small, 2000000, 1)},
      {outOfRange, WithSize(small, 0x7FFFFFFF, 0x7FFFFFFF)},
      {"the picture is too large for a QTL file (2 GiB of pixels at most)",
       WithSize(small, 65536, 32768)},
      {"the PNG file is broken", WithSize(small, 0x80000000, 1)},
      {"the PNG file is broken", WithSize(small, 0, 1)},
  };
}

TEST(PictureFormats, PngsTooLargeForAQtlFileAreRefusedByTheirHeader) {
  for (const auto& [problem, file] : TooLargePngFiles()) {
    SCOPED_TRACE(::testing::Message() << qtl::writer::GetLE32(&file[16]) << " (big-endian) wide");
    const TRead read = ReadPng(file);
    EXPECT_FALSE(read.taken);
    EXPECT_EQ(read.problem, problem);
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

TBytes WriteBmp(const TBmp& description) {
  const size_t stride = (size_t(description.width) * size_t(description.bits) + 31) / 32 * 4;
  const size_t offBits = 14 + 40 + 4 * size_t{description.colours};
  TBytes bmp(offBits + stride * size_t(description.height), 0xFF);
  std::fill(bmp.begin(), bmp.begin() + 54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  qtl::writer::PutLE32(bmp, 2, uint32_t(bmp.size()));
  qtl::writer::PutLE32(bmp, 10, uint32_t(offBits));
  qtl::writer::PutLE32(bmp, 14, 40);
  qtl::writer::PutLE32(bmp, 18, uint32_t(description.width));
  qtl::writer::PutLE32(bmp, 22,
                       uint32_t(description.topDown ? -description.height : description.height));
  bmp[26] = 1;
  bmp[28] = uint8_t(description.bits);
  qtl::writer::PutLE32(bmp, 46, description.clrUsed);
  for (uint32_t i = 0; i < description.colours; ++i) {
    // Blue, green, red and a fourth byte, all distinct.
    qtl::writer::PutLE32(bmp, 54 + 4 * size_t{i}, 0x01030507u * (i + 1));
  }
  const int perByte = 8 / description.bits;
  for (int32_t y = 0; y < description.height; ++y) {
    const int32_t stored = description.topDown ? y : description.height - 1 - y;
    uint8_t* row = &bmp[offBits + size_t(stored) * stride];
    std::fill(row, row + (size_t(description.width) + size_t(perByte) - 1) / size_t(perByte), 0xFF);
    for (int32_t x = 0; x < description.width; ++x) {
      const int shift = 8 - description.bits - description.bits * (x % perByte);
      uint8_t& byte = row[x / perByte];
      const uint8_t index = description.indices[size_t(y) * size_t(description.width) + size_t(x)];
      byte = uint8_t((byte & ~(((1 << description.bits) - 1) << shift)) | index << shift);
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

// --- The Windows builds' PNG reader and writer -------------------------------------------

// Paletted, RGB and RGBA PNGs for both builds, beside the greyscale ones above.
std::vector<std::pair<std::string, TBytes>> OtherPngFiles() {
  std::vector<std::pair<std::string, TBytes>> files;
  auto add = [&](const std::string& name, const TPng& png) {
    files.emplace_back(name, WritePng(png));
  };
  for (const int depth : {1, 2, 4, 8}) {
    TPng png = MakePng(PNG_COLOR_TYPE_PALETTE, depth, 13, 21);
    const unsigned reach = 1u << depth;
    for (uint32_t i = 0; i < png.width * png.height; ++i) png.samples[i] = uint16_t(i * 97 % reach);
    for (unsigned i = 0; i < reach; ++i) {
      png.palette.push_back({uint8_t(i * 3 + 1), uint8_t(255 - i), uint8_t(i * 11)});
    }
    const std::string name = "paletted" + std::to_string(depth);
    add(name, png);
    png.interlaced = true;
    add(name + "-interlaced", png);
    png.interlaced = false;
    png.paletteAlpha.assign(reach / 2 + 1, 0x40);  // kept as indices all the same
    add(name + "-with-alpha", png);
    // Fewer entries than the indices reach: the others are 0.
    png.paletteAlpha.clear();
    for (uint16_t& index : png.samples) index = uint16_t(index % (reach / 2 + 1));
    png.palette.resize(reach / 2 + 1);
    add(name + "-short-palette", png);
  }
  // True colour: pixel art of a few colours.
  for (const int type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
    for (const int depth : {8, 16}) {
      TPng png = MakePng(type, depth, 19, 7);
      const size_t channels = png.Channels();
      for (uint32_t i = 0; i < png.width * png.height; ++i) {
        const unsigned colour = (i / 3) % 9;
        for (size_t c = 0; c < 3; ++c) {
          const auto value = uint8_t(colour * 29 + c * 70);
          png.samples[i * channels + c] = depth == 16 ? uint16_t(value * 257) : value;
        }
        if (channels == 4) png.samples[i * 4 + 3] = uint16_t((1u << depth) - 1);
      }
      const std::string name = std::string(channels == 4 ? "rgba" : "rgb") + std::to_string(depth);
      add(name, png);
      png.interlaced = true;
      add(name + "-interlaced", png);
      png.interlaced = false;
      TPng refused = png;
      refused.At(5, 3, 1) ^= 1;  // 16 bits: no longer × 257; 8 bits: a new colour
      add(name + "-changed", refused);
      if (channels == 4) {
        refused = png;
        refused.At(6, 2, 3) = uint16_t(depth == 16 ? 0x8080 : 0x80);
        add(name + "-see-through", refused);
      } else {
        // A tRNS chunk of a colour that is there (the pixel at (3, 0)), and of one that is not.
        png.keyed = true;
        png.key.red = png.At(3, 0, 0);
        png.key.green = png.At(3, 0, 1);
        png.key.blue = png.At(3, 0, 2);
        add(name + "-key-used", png);
        png.key.blue = uint16_t(png.key.blue ^ (depth == 16 ? 0x0101 : 0x01));
        add(name + "-key-unused", png);
      }
    }
  }
  // Broken and too large.
  const TBytes whole = WritePng(GreyRamp(PNG_COLOR_TYPE_GRAY, 8));
  files.emplace_back("cut-in-the-pixels", TBytes(whole.begin(), whole.end() - 20));
  files.emplace_back("cut-in-the-header", TBytes(whole.begin(), whole.begin() + 20));
  // Methods of compression, filtering and interlacing that there are not.
  for (const size_t at : {26, 27, 28}) {
    files.emplace_back("method" + std::to_string(at), WithHeader(whole, at, {2}));
  }
  int large = 0;
  for (auto& [problem, file] : TooLargePngFiles()) {
    files.emplace_back("too-large" + std::to_string(large++), std::move(file));
  }
  return files;
}

// A PNG as libpng reads it, without transforms.
struct TDecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  int type = -1;
  int depth = 0;
  std::vector<png_color> palette;
  bool transparent = false;  // a tRNS chunk
  std::vector<TBytes> rows;
};

struct TPngInput {
  const TBytes& file;
  size_t at;
};

void ReadFromBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<TPngInput*>(png_get_io_ptr(png));
  if (count > input->file.size() - input->at) png_error(png, "cut short");
  std::memcpy(out, input->file.data() + input->at, count);
  input->at += count;
}

// libpng's steps, each with its own return for libpng's jump, which then
// skips no destructor.
bool ReadInfoStep(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}
bool ReadImageStep(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

bool DecodePng(const TBytes& file, TDecodedPng& decoded) {
  TPngInput input{file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_read_fn(png, &input, ReadFromBytes);
  bool read = ReadInfoStep(png, info);
  if (read) {
    decoded.width = png_get_image_width(png, info);
    decoded.height = png_get_image_height(png, info);
    decoded.type = png_get_color_type(png, info);
    decoded.depth = png_get_bit_depth(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    decoded.palette.assign(colours, colours + count);
    decoded.transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    decoded.rows.assign(decoded.height, TBytes(png_get_rowbytes(png, info)));
    std::vector<png_bytep> pointers;
    for (TBytes& row : decoded.rows) pointers.push_back(row.data());
    read = ReadImageStep(png, pointers.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return read;
}

// Checks that `got` is an 8-bit paletted PNG with the 256 colours and the
// indices of the bitmap of the .bmp file `bmp` (rows top-down), as libpng
// reads it.
void ExpectPngOfDib(const TBytes& got, const TBytes& bmp) {
  TDecodedPng png;
  ASSERT_TRUE(DecodePng(got, png)) << "libpng cannot read the file";
  const int32_t width = int32_t(qtl::writer::GetLE32(&bmp[18]));
  const int32_t height = int32_t(qtl::writer::GetLE32(&bmp[22]));
  ASSERT_EQ(png.width, uint32_t(width));
  ASSERT_EQ(png.height, uint32_t(height));
  ASSERT_EQ(png.type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(png.depth, 8);
  EXPECT_FALSE(png.transparent);
  ASSERT_EQ(png.palette.size(), 256u);
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t* entry = &bmp[54 + 4 * i];
    EXPECT_EQ(png.palette[i].red, entry[2]) << "entry " << i;
    EXPECT_EQ(png.palette[i].green, entry[1]) << "entry " << i;
    EXPECT_EQ(png.palette[i].blue, entry[0]) << "entry " << i;
  }
  const uint32_t stride = qtl::writer::Stride(width);
  for (uint32_t y = 0; y < png.height; ++y) {
    const uint8_t* stored = &bmp[1078 + size_t{png.height - 1 - y} * stride];
    ASSERT_TRUE(std::equal(stored, stored + png.width, png.rows[y].begin())) << "row " << y;
  }
}

// A .bmp file of an 8-bit bitmap as the plug-in gives one: indices of every
// value where the rows are long enough, a palette of distinct entries.
TBytes PluginBitmapFile(int32_t width, int32_t height) {
  TBytes info(1064, 0);
  info[0] = 40;
  qtl::writer::PutLE32(info, 4, uint32_t(width));
  qtl::writer::PutLE32(info, 8, uint32_t(height));
  info[12] = 1;
  info[14] = 8;
  for (size_t i = 0; i < 256; ++i) {
    qtl::writer::PutLE32(info, 40 + 4 * i, 0x00F1D3B5u ^ uint32_t(i) * 0x10307);
  }
  const uint32_t stride = qtl::writer::Stride(width);
  TBytes bits(size_t{stride} * size_t(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      bits[size_t(y) * stride + size_t(x)] = uint8_t(x * 37 + y * 101);
    }
  }
  const qtl::tools::TDib dib{info.data(), info.size(), bits.data(), bits.size()};
  TBytes file;
  std::string problem;
  EXPECT_TRUE(qtl::tools::BmpOfDib(dib, file, problem)) << problem;
  return file;
}

// The Windows build in `build` reads every PNG of the tables as this build
// does (the same picture, or the same sentence), and the PNG files that it
// writes are read by libpng as the bitmaps they came from. One Wine process
// for all.
void ExpectWindowsBuildLikeThisOne(const std::string& build) {
  const std::string probe = build + "/qtl_png_wic_probe.exe";
  if (access(probe.c_str(), X_OK) != 0 || access(QTL_WINE_RUN, X_OK) != 0) {
    GTEST_SKIP() << "no " << probe << " to compare with";
  }
  std::string dir = ::testing::TempDir() + "qtlimp-formats-XXXXXX";
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  std::vector<std::pair<std::string, TBytes>> files = OtherPngFiles();
  for (const TGreyCase& c : TakenGreyCases()) files.emplace_back(c.name, WritePng(c.png));
  for (const TRefusalCase& c : RefusedGreyCases()) files.emplace_back(c.name, WritePng(c.png));
  std::string names;
  for (auto& [name, bytes] : files) {
    name += ".png";
    qtl::testing::SaveFile(dir + "/" + name, bytes);
    names += " " + name;
  }
  const int32_t widths[] = {1, 3, 17, 256, 301};
  for (const int32_t width : widths) {
    const std::string name = "dib" + std::to_string(width) + ".bmp";
    qtl::testing::SaveFile(dir + "/" + name, PluginBitmapFile(width, 7));
    names += " " + name;
  }
  const qtl::testing::TRun run =
      qtl::testing::RunCommand("cd '" + dir + "' && QTL_WINEPREFIX='" + build + "/wineprefix' " +
                               QTL_WINE_RUN + " " + probe + names);
  EXPECT_EQ(run.status, 0) << run.output;

  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const TRead here = ReadPng(bytes);
    const TBytes picture = qtl::testing::LoadFile(dir + "/" + name + ".qtl");
    const TBytes problem = qtl::testing::LoadFile(dir + "/" + name + ".txt");
    if (here.taken) {
      EXPECT_EQ(std::string(problem.begin(), problem.end()), "");
      EXPECT_TRUE(picture == qtl::writer::WriteQtl(here.picture)) << "not the same picture";
    } else {
      EXPECT_EQ(std::string(problem.begin(), problem.end()), here.problem);
      EXPECT_TRUE(picture.empty());
    }
  }
  for (const int32_t width : widths) {
    SCOPED_TRACE(::testing::Message() << "a bitmap " << width << " wide");
    const std::string name = dir + "/dib" + std::to_string(width) + ".bmp";
    ExpectPngOfDib(qtl::testing::LoadFile(name + ".png"), qtl::testing::LoadFile(name));
  }
  qtl::testing::RunCommand("rm -rf '" + dir + "'");
}

TEST(PictureFormats, TheWin32BuildReadsAndWritesPngsAsThisOne) {
  ExpectWindowsBuildLikeThisOne(QTL_WIN32_BUILD);
}

TEST(PictureFormats, TheWin64BuildReadsAndWritesPngsAsThisOne) {
  ExpectWindowsBuildLikeThisOne(QTL_WIN64_BUILD);
}

}  // namespace
