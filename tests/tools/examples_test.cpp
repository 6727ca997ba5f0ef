// The committed pictures of examples/: what make_examples writes today, the
// README's qtlpack examples on its PNG files, and pictures that look like
// what they are named.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "writer/example_pictures.h"
#include "writer/qtl_writer.h"

namespace {

using TBytes = std::vector<uint8_t>;
using qtl::testing::LoadFile;
using qtl::testing::RunCommand;
using qtl::testing::TRun;
using qtl::writer::TQtlPicture;

const std::string kExamples = QTL_EXAMPLES;

// A PNG of 8 bits a sample as its header, palette and top-down rows say.
struct TPng {
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  std::vector<std::array<uint8_t, 3>> palette;
  TBytes rows;  // top row first, without padding
  bool read = false;

  bool operator==(const TPng& other) const {
    return width == other.width && height == other.height && bitDepth == other.bitDepth &&
           colourType == other.colourType && palette == other.palette && rows == other.rows &&
           read == other.read;
  }
};

struct TInput {
  const TBytes* bytes;
  size_t at;
};

void ReadFromInput(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<TInput*>(png_get_io_ptr(png));
  if (input->bytes->size() - input->at < count) png_error(png, "the PNG file ends early");
  std::copy_n(input->bytes->begin() + ptrdiff_t(input->at), count, out);
  input->at += count;
}

// `read` stays false for a broken file and for other depths than 8 bits.
// Everything with a destructor exists before libpng may jump back.
TPng ReadPng(const TBytes& file) {
  TPng result;
  TInput input{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return TPng{};
  }
  png_set_read_fn(png, &input, ReadFromInput);
  png_read_info(png, info);
  result.width = png_get_image_width(png, info);
  result.height = png_get_image_height(png, info);
  result.bitDepth = png_get_bit_depth(png, info);
  result.colourType = png_get_color_type(png, info);
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) == 0) count = 0;
  for (int i = 0; i < count; ++i) {
    result.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
  }
  if (result.bitDepth == 8) {
    const size_t rowBytes = png_get_rowbytes(png, info);
    result.rows.resize(rowBytes * result.height);
    for (uint32_t y = 0; y < result.height; ++y) {
      png_read_row(png, result.rows.data() + rowBytes * y, nullptr);
    }
    png_read_end(png, nullptr);
    result.read = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

std::set<std::string> FileNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The colour index at (x, y), counted from the top.
uint8_t At(const TQtlPicture& picture, int x, int y) {
  const uint32_t stride = qtl::writer::Stride(picture.width);
  return picture.pixels[size_t(picture.height - 1 - y) * stride + size_t(x)];
}

struct TRgb {
  int r, g, b;
  int Luma() const { return 299 * r + 587 * g + 114 * b; }
};

TRgb Colour(const TQtlPicture& picture, uint8_t index) {
  const uint8_t* entry = &picture.palette[size_t{index} * 4];  // blue, green, red, 0
  return {entry[2], entry[1], entry[0]};
}

class ExampleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qtlimp-examples-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

// A picture changed in the code and not written again shows here. The PNG
// files are compared by what they hold: another zlib may pack the same rows
// into other bytes. (examples/ may hold more: what qtlconv writes next to
// the examples it decodes.)
TEST_F(ExampleFiles, AreWhatMakeExamplesWrites) {
  const TRun run = RunCommand(std::string(MAKE_EXAMPLES) + " " + dir_);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::set<std::string> names = FileNames(dir_);
  EXPECT_EQ(names,
            (std::set<std::string>{"embedded-at-512.bin", "gradient.png", "sprites-alpha.png",
                                   "sprites-raw.qtl", "sprites.qtl", "sunset.png", "yuuyake.qtl"}));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const TBytes written = LoadFile(dir_ + "/" + name);
    const TBytes committed = LoadFile(kExamples + "/" + name);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") {
      const TPng png = ReadPng(written);
      ASSERT_TRUE(png.read);
      EXPECT_TRUE(ReadPng(committed) == png);
    } else {
      EXPECT_TRUE(written == committed) << "run make_examples on examples/";
    }
  }
}

// sunset.png is yuuyake.qtl's picture as a paint program saves it: a palette
// of its colours only, rows top-down. Packed with the same comment, it gives
// yuuyake.qtl to the byte.
TEST_F(ExampleFiles, SunsetPngPacksIntoTheEveningSky) {
  const TPng png = ReadPng(LoadFile(kExamples + "/sunset.png"));
  ASSERT_TRUE(png.read);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(png.palette.size(), size_t{qtl::writer::kEveningSkyColours});
  const TRun run = RunCommand(std::string("LC_ALL=C.UTF-8 ") + QTLPACK +
                              " --comment '夕焼けの空\nドット絵　作者' -o " + dir_ + "/same.qtl " +
                              kExamples + "/sunset.png");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(LoadFile(dir_ + "/same.qtl") == LoadFile(kExamples + "/yuuyake.qtl"));
}

// The README's qtlpack lines, run as written from a folder that has the
// examples in examples/, and what they print.
TEST_F(ExampleFiles, TheReadmesQtlpackLinesRunAsWritten) {
  ASSERT_EQ(RunCommand("ln -s '" + kExamples + "' '" + dir_ + "/examples'").status, 0);
  struct {
    std::string line;
    int status;
    std::string output;
  } const cases[] = {
      {"--comment '夕焼けの空' -o sunset.qtl examples/sunset.png", 0, ""},
      {"--comment 'Café au lait' -o cafe.qtl examples/sunset.png", 1,
       "qtlpack: code page 932 has no place for \"é\" (U+00E9) of the comment: choose the code "
       "page of the comment with --code-page (65001 is UTF-8)\n"},
      {"-o gradient.qtl examples/gradient.png", 1,
       "qtlpack: examples/gradient.png: the picture has 4096 colours; a QTL picture holds 256 at "
       "most\n"},
      {"-o sprites.qtl examples/sprites-alpha.png", 1,
       "qtlpack: examples/sprites-alpha.png: the pixel at (0, 0) is not opaque (alpha 0): a QTL "
       "picture has no transparency\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const TRun run = RunCommand("cd '" + dir_ + "' && LC_ALL=C.UTF-8 " + QTLPACK + " " + c.line);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.output);
  }
  // The sky, 160 x 90, with its one-line comment; nothing of the refused ones.
  const TBytes packed = LoadFile(dir_ + "/sunset.qtl");
  ASSERT_GT(packed.size(), qtl::writer::kPixelDataOffset);
  EXPECT_EQ(qtl::writer::GetLE32(&packed[qtl::writer::kWidthOffset]), 160u);
  EXPECT_EQ(qtl::writer::GetLE32(&packed[qtl::writer::kHeightOffset]), 90u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&packed[3])),
            "\x97\x5b\x8f\xc4\x82\xaf\x82\xcc\x8b\xf3");
  EXPECT_EQ(FileNames(dir_), (std::set<std::string>{"examples", "sunset.qtl"}));
}

// Bands from blue-violet at the top to a yellow glow at the horizon, each
// lighter than the one above; at every boundary the two neighbouring colours
// mix over rows in which the lower one gains; dark hills along the bottom.
TEST(ExampleEveningSky, IsASkyInDitheredBands) {
  const TQtlPicture sky = qtl::writer::ExampleEveningSky();
  ASSERT_EQ(sky.width, 160);
  ASSERT_EQ(sky.height, 90);
  EXPECT_TRUE(sky.coded);
  EXPECT_LE(qtl::writer::WriteQtl(sky).size(), 8u * 1024u);
  EXPECT_EQ(sky.comment,
            "\x97\x5b\x8f\xc4\x82\xaf\x82\xcc\x8b\xf3\n"
            "\x83\x68\x83\x62\x83\x67\x8a\x47\x81\x40\x8d\xec\x8e\xd2");
  for (const uint8_t index : sky.pixels) ASSERT_LT(index, qtl::writer::kEveningSkyColours);

  // The sky's colours are the first ten entries, top band first.
  constexpr uint8_t kSkyColours = 10;
  const TRgb top = Colour(sky, 0), glow = Colour(sky, kSkyColours - 1);
  EXPECT_TRUE(top.b > top.r && top.r > top.g) << "blue-violet";
  EXPECT_TRUE(glow.r > 200 && glow.g > 160 && glow.b < 128) << "yellow";
  for (uint8_t band = 1; band < kSkyColours; ++band) {
    EXPECT_GT(Colour(sky, band).Luma(), Colour(sky, uint8_t(band - 1)).Luma()) << int(band);
  }

  // Row by row, the sky's pixels (not the sun's, the stars' or the hills')
  // are one band's colour or two neighbours' mixed, never going back up.
  std::set<uint8_t> seen;
  std::vector<int> lowerShares(kSkyColours, -1);  // per boundary, the last row's share
  std::vector<int> mixedRows(kSkyColours, 0);
  int lowest = 0;
  for (int y = 0; y < sky.height; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    std::array<int, kSkyColours> count{};
    for (int x = 0; x < sky.width; ++x) {
      if (At(sky, x, y) < kSkyColours) ++count[At(sky, x, y)];
    }
    std::vector<int> present;
    for (int c = 0; c < kSkyColours; ++c) {
      if (count[size_t(c)] > 0) present.push_back(c);
    }
    if (present.empty()) continue;
    seen.insert(present.begin(), present.end());
    ASSERT_LE(present.size(), 2u);
    ASSERT_LE(present.back() - present.front(), 1);
    ASSERT_GE(present.front(), lowest);
    lowest = present.front();
    if (present.size() == 2) {
      const int lower = present.back();
      const int share =
          100 * count[size_t(lower)] / (count[size_t(lower)] + count[size_t(lower - 1)]);
      EXPECT_GT(share, lowerShares[size_t(lower)]);
      lowerShares[size_t(lower)] = share;
      ++mixedRows[size_t(lower)];
    }
  }
  EXPECT_EQ(seen.size(), size_t{kSkyColours});
  for (int lower = 1; lower < kSkyColours; ++lower) {
    EXPECT_GE(mixedRows[size_t(lower)], 2) << "the boundary above band " << lower;
  }
  for (int x = 0; x < sky.width; ++x) {
    EXPECT_GE(At(sky, x, sky.height - 1), kSkyColours + 1) << "the hills at x = " << x;
  }
}

// Each sprite stands on the plain ground of its cell, drawn inside an outline:
// no pixel of a figure touches the ground.
TEST(ExampleSpriteSheet, HoldsOutlinedSpritesOnAPlainGround) {
  const TQtlPicture sheet = qtl::writer::ExampleSpriteSheet();
  ASSERT_EQ(sheet.width, 64);
  ASSERT_EQ(sheet.height, 16);
  EXPECT_EQ(sheet.comment, "Sprite sheet: ball, heart, gem, tree");
  const uint8_t ground = At(sheet, 0, 0);
  const uint8_t outline = 1;
  for (int cell = 0; cell < 4; ++cell) {
    SCOPED_TRACE("sprite " + std::to_string(cell));
    int figure = 0;
    std::set<uint8_t> colours;
    for (int y = 0; y < 16; ++y) {
      for (int x = 16 * cell; x < 16 * cell + 16; ++x) {
        const uint8_t here = At(sheet, x, y);
        if (here == ground || here == outline) continue;
        ++figure;
        colours.insert(here);
        for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
          const int nx = x + dx, ny = y + dy;
          const bool inCell = nx >= 16 * cell && nx < 16 * cell + 16 && ny >= 0 && ny < 16;
          EXPECT_TRUE(inCell && At(sheet, nx, ny) != ground) << "at " << x << ", " << y;
        }
      }
    }
    EXPECT_GE(figure, 60);          // a figure, not a speck
    EXPECT_GE(colours.size(), 3u);  // shaded, not flat
    EXPECT_EQ(At(sheet, 16 * cell, 0), ground);
  }
}

}  // namespace
