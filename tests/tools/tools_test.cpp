// qtlconv and qtlpack as a person runs them: exit status, messages and files.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "writer/qtl_writer.h"

namespace {

using TBytes = std::vector<uint8_t>;

using qtl::testing::RunCommand;
using qtl::testing::TRun;

TBytes Load(const std::string& path) {
  return qtl::testing::LoadFile(path);
}
void Save(const std::string& path, const TBytes& bytes) {
  qtl::testing::SaveFile(path, bytes);
}

uint32_t LE32(const TBytes& b, size_t at) {
  return qtl::writer::GetLE32(b.data() + at);
}

// A folder of its own for each test, removed afterwards.
class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qtlimp-tools-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { RunCommand("rm -rf '" + dir_ + "'"); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  TRun Conv(const std::string& args) { return RunCommand(std::string(QTLCONV) + " " + args); }
  TRun Pack(const std::string& args) { return RunCommand(std::string(QTLPACK) + " " + args); }

  std::string dir_;
};

// Checks that `path` is an 8-bit BMP with the palette and pixel rows of `picture`.
void ExpectBmpOf(const std::string& path, const qtl::writer::TQtlPicture& picture) {
  const TBytes bmp = Load(path);
  ASSERT_GE(bmp.size(), 14u + 1064u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(LE32(bmp, 2), bmp.size());
  EXPECT_EQ(LE32(bmp, 10), 14u + 1064u);
  EXPECT_EQ(LE32(bmp, 14), 40u);
  EXPECT_EQ(int32_t(LE32(bmp, 18)), picture.width);
  EXPECT_EQ(int32_t(LE32(bmp, 22)), picture.height);
  EXPECT_TRUE(std::equal(picture.palette.begin(), picture.palette.end(), bmp.begin() + 54));
  EXPECT_TRUE(TBytes(bmp.begin() + 1078, bmp.end()) == picture.pixels);
}

// Every example, to the format -o's name says or --format chooses, or PNG;
// next to the input when no -o or -d says where.
TEST_F(Tools, DecodesEveryExample) {
  for (const char* example : {"sprites.qtl", "sprites-raw.qtl", "yuuyake.qtl"}) {
    SCOPED_TRACE(example);
    const std::string input = std::string(QTL_EXAMPLES) + "/" + example;
    const std::string out = Path("out.bmp");
    const TRun run = Conv("-o " + out + " " + input);
    EXPECT_EQ(run.status, 0) << run.output;
    // Quiet: what was written, and no progress bar without a terminal.
    EXPECT_EQ(run.output, "wrote " + out + "\n");
    EXPECT_EQ(access(Path("out.png").c_str(), F_OK), -1) << "-o writes one file";
    const TRun verbose = Conv("-v -o " + out + " " + input);
    EXPECT_EQ(verbose.status, 0) << verbose.output;
    EXPECT_NE(verbose.output.find("interface 00IN"), std::string::npos) << verbose.output;
    EXPECT_NE(verbose.output.find("  wrote     " + out), std::string::npos) << verbose.output;
    const TBytes bmp = Load(out);
    ASSERT_GT(bmp.size(), 1078u);
    const uint32_t stride = qtl::writer::Stride(int32_t(LE32(bmp, 18)));
    EXPECT_EQ(bmp.size(), 1078u + stride * LE32(bmp, 22));

    // Next to the input, as a PNG; or as a BMP with --format bmp.
    Save(Path(example), Load(input));
    const std::string stem = Path(std::string(example).substr(0, std::strlen(example) - 4));
    ASSERT_EQ(Conv(Path(example)).output, "wrote " + stem + ".png\n");
    const TBytes png = Load(stem + ".png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(TBytes(png.begin() + 1, png.begin() + 4), TBytes({'P', 'N', 'G'}));
    ASSERT_EQ(Conv("--format bmp " + Path(example)).status, 0);
    EXPECT_EQ(Load(stem + ".bmp"), bmp);
  }
}

TEST_F(Tools, InfoOffsetAndMemory) {
  const std::string embedded = std::string(QTL_EXAMPLES) + "/embedded-at-512.bin";
  const TRun info = Conv("--info --offset 512 " + embedded);
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("interface 00IN"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("64 x 16, 8 bits per pixel"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Sprite sheet: ball, heart, gem, tree"), std::string::npos);

  EXPECT_EQ(Conv("--offset 512 -o " + Path("file.bmp") + " " + embedded).status, 0);
  EXPECT_EQ(Conv("--memory --offset 512 -o " + Path("memory.bmp") + " " + embedded).status, 0);
  EXPECT_EQ(Conv("-o " + Path("plain.bmp") + " " + QTL_EXAMPLES + "/sprites.qtl").status, 0);
  EXPECT_EQ(Load(Path("file.bmp")), Load(Path("plain.bmp")));
  EXPECT_EQ(Load(Path("memory.bmp")), Load(Path("plain.bmp")));
}

TEST_F(Tools, RefusesAModuleThatIsNoPlugin) {
  const TRun run =
      Conv(std::string("--plugin ") + QTL_NOT_A_PLUGIN + " " + QTL_EXAMPLES + "/sprites.qtl");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("not a picture-import (00IN) plug-in"), std::string::npos)
      << run.output;
}

// A BMP as a paint program writes it: top-down when `topDown`, 256 colours.
TBytes MakeBmp(const qtl::writer::TQtlPicture& picture, bool topDown) {
  const uint32_t stride = qtl::writer::Stride(picture.width);
  TBytes bmp(1078 + picture.pixels.size(), 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  qtl::writer::PutLE32(bmp, 2, uint32_t(bmp.size()));
  qtl::writer::PutLE32(bmp, 10, 1078);
  qtl::writer::PutLE32(bmp, 14, 40);
  qtl::writer::PutLE32(bmp, 18, uint32_t(picture.width));
  qtl::writer::PutLE32(bmp, 22, uint32_t(topDown ? -picture.height : picture.height));
  bmp[26] = 1;
  bmp[28] = 8;
  std::copy(picture.palette.begin(), picture.palette.end(), bmp.begin() + 54);
  for (int32_t y = 0; y < picture.height; ++y) {
    const int32_t stored = topDown ? picture.height - 1 - y : y;
    std::copy_n(picture.pixels.begin() + ptrdiff_t(y) * stride, stride,
                bmp.begin() + 1078 + ptrdiff_t(stored) * stride);
  }
  return bmp;
}

TEST_F(Tools, PackThenDecodeGivesThePictureBack) {
  std::mt19937 random(7);
  for (int i = 0; i < 12; ++i) {
    qtl::writer::TQtlPicture picture =
        qtl::writer::MakeTestPicture(int32_t(1 + random() % 70), int32_t(1 + random() % 70), false);
    for (uint8_t& b : picture.palette) b = uint8_t(random());
    const bool raw = i % 3 == 0;
    SCOPED_TRACE(::testing::Message() << picture.width << " x " << picture.height);
    Save(Path("in.bmp"), MakeBmp(picture, i % 2 == 0));
    const TRun pack = Pack(std::string(raw ? "--raw " : "") + "--comment 'round trip' -o " +
                           Path("p.qtl") + " " + Path("in.bmp"));
    ASSERT_EQ(pack.status, 0) << pack.output;
    const TRun conv = Conv("-v -o " + Path("out.bmp") + " " + Path("p.qtl"));
    ASSERT_EQ(conv.status, 0) << conv.output;
    EXPECT_NE(conv.output.find("round trip"), std::string::npos);
    ExpectBmpOf(Path("out.bmp"), picture);
    // The PNG that qtlconv writes packs to the same picture again.
    ASSERT_EQ(Conv("-o " + Path("out.png") + " " + Path("p.qtl")).status, 0);
    ASSERT_EQ(Pack("-o " + Path("again.qtl") + " " + Path("out.png")).status, 0);
    ASSERT_EQ(Conv("-o " + Path("again.bmp") + " " + Path("again.qtl")).status, 0);
    const TBytes again = Load(Path("again.bmp"));
    const TBytes first = Load(Path("out.bmp"));
    // Equal but for the palette's fourth bytes, which a PNG does not keep.
    ASSERT_EQ(again.size(), first.size());
    for (size_t b = 0; b < first.size(); ++b) {
      if (b >= 54 && b < 1078 && (b - 54) % 4 == 3) continue;
      ASSERT_EQ(again[b], first[b]) << "byte " << b;
    }
  }
}

TEST_F(Tools, PackRefusesWhatItCannotTake) {
  Save(Path("notbmp.bmp"), TBytes({'G', 'I', 'F'}));
  qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(4, 4, false);
  TBytes cut = MakeBmp(picture, false);
  cut.resize(1080);  // the palette is whole, the pixels are not
  Save(Path("cut.bmp"), cut);
  for (const std::string& file : {Path("notbmp.bmp"), Path("cut.bmp"), Path("missing.bmp")}) {
    const TRun run = Pack("-o " + Path("x.qtl") + " " + file);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("qtlpack: "), std::string::npos);
  }
  EXPECT_EQ(Pack("").status, 2);
}

// --- Comments as text -------------------------------------------------------------

// The comment line of `qtlconv --info` for a picture with `comment` stored.
std::string ShownComment(const std::string& output) {
  const size_t at = output.find("  comment   ");
  if (at == std::string::npos) return "(no comment line)";
  std::string shown;
  // The Windows builds end their lines with CR LF.
  for (size_t i = at + 12; i + 1 < output.size(); ++i) {
    if (output[i] != '\r') shown += output[i];
  }
  return shown;
}

// The comment is read in code page 932 (or --code-page) and shown in the
// locale's encoding; bytes that are not valid text are shown as U+FFFD, and
// what the locale cannot show as "?".
TEST_F(Tools, ConvShowsTheCommentInTheLocalesEncoding) {
  struct {
    std::string stored;
    std::string options;
    std::string locale;
    std::string shown;
  } const cases[] = {
      {"\x97\x5b\x8f\xc4\x82\xaf", "", "C.UTF-8", "夕焼け"},
      {"\x97\x5b\x8f\xc4\x82\xaf", "", "C", "???"},
      {"\x97\x5b\n\x82\xaf", "", "C.UTF-8", "夕\n            け"},
      {"ab\x81 cd\xa0", "", "C.UTF-8", "ab\xEF\xBF\xBD cd\xEF\xBF\xBD"},
      {"ab\x81 cd\xa0", "", "C", "ab? cd?"},
      {"caf\xe9", "--code-page 1252 ", "C.UTF-8", "café"},
      {"caf\xc3\xa9", "--code-page 65001 ", "C.UTF-8", "café"},
      {"plain", "", "C", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown + " in " + c.locale);
    qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(4, 4, true);
    picture.comment = c.stored;
    Save(Path("c.qtl"), qtl::writer::WriteQtl(picture));
    const TRun run =
        RunCommand("LC_ALL=" + c.locale + " " + QTLCONV + " --info " + c.options + Path("c.qtl"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ShownComment(run.output), c.shown) << run.output;
  }
  const TRun unknown = Conv("--code-page 4711 --info " + Path("c.qtl"));
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.output.find("code page 4711 is not known"), std::string::npos)
      << unknown.output;
}

// The comment field of a QTL file: the bytes from offset 3 up to the first NUL.
std::string StoredComment(const TBytes& qtl) {
  std::string comment(qtl.begin() + 3, qtl.begin() + 127);
  return comment.substr(0, comment.find('\0'));
}

// qtlpack takes the comment in the locale's encoding and stores it in the
// picture's code page, or says why it cannot.
TEST_F(Tools, PackStoresTheCommentInTheCodePage) {
  const qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(4, 4, false);
  Save(Path("in.bmp"), MakeBmp(picture, false));
  const std::string sixtyTwoKanji = [] {
    std::string text;
    for (int i = 0; i < 62; ++i) text += "夕";
    return text;
  }();
  struct {
    std::string comment;
    std::string options;
    std::string locale;
    std::string stored;  // or the message
    bool taken;
  } const cases[] = {
      {"夕焼け", "", "C.UTF-8", "\x97\x5b\x8f\xc4\x82\xaf", true},
      {"ｶﾅ and ASCII", "", "C.UTF-8", "\xb6\xc5 and ASCII", true},
      {"夕焼け", "--code-page 65001 ", "C.UTF-8", "夕焼け", true},
      {"café", "--code-page 1252 ", "C.UTF-8", "caf\xe9", true},
      {sixtyTwoKanji, "", "C.UTF-8", std::string(62, '\0'), true},
      {"夕焼け é", "", "C.UTF-8", "code page 932 has no place for \"é\" (U+00E9)", false},
      {"夕焼け", "--code-page 1252 ", "C.UTF-8", "code page 1252 has no place for \"夕\" (U+5915)",
       false},
      {sixtyTwoKanji + "x", "", "C.UTF-8",
       "the comment takes 125 bytes in code page 932; the comment field holds 124", false},
      {"bad \xff", "", "C.UTF-8", "the comment is not valid text in the locale's encoding, UTF-8\n",
       false},
      {"夕", "", "C",
       "the comment is not valid text in the locale's encoding, ASCII (the C locale's): use a "
       "UTF-8 locale",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + " in " + c.locale);
    std::remove(Path("p.qtl").c_str());
    const TRun run =
        RunCommand("LC_ALL=" + c.locale + " " + QTLPACK + " " + c.options + "--comment '" +
                   c.comment + "' -o " + Path("p.qtl") + " " + Path("in.bmp"));
    if (!c.taken) {
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_NE(run.output.find("qtlpack: " + c.stored), std::string::npos) << run.output;
      EXPECT_EQ(access(Path("p.qtl").c_str(), F_OK), -1) << "no file is written";
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string stored = StoredComment(Load(Path("p.qtl")));
    if (c.stored[0] == '\0') {
      EXPECT_EQ(stored.size(), 124u);  // filled to the last byte of the field
    } else {
      EXPECT_EQ(stored, c.stored);
    }
  }
}

// --- True-colour input ---------------------------------------------------------------

// A true-colour picture: rows top-down, four bytes (R, G, B, A) a pixel.
struct TRgbaPicture {
  int32_t width;
  int32_t height;
  TBytes rgba;
  uint8_t* At(int32_t x, int32_t y) { return &rgba[4 * (size_t(y) * size_t(width) + size_t(x))]; }
};

// Pixel art with `colours` colours in runs, opaque.
TRgbaPicture MakePixelArt(int32_t width, int32_t height, int colours, uint32_t seed) {
  TRgbaPicture picture{width, height, TBytes(4 * size_t(width) * size_t(height))};
  std::mt19937 random(seed);
  // Distinct colours: the red value is the colour's number.
  std::vector<std::array<uint8_t, 3>> palette;
  for (int i = 0; i < colours; ++i)
    palette.push_back({uint8_t(i), uint8_t(random()), uint8_t(random())});
  for (int32_t y = 0; y < height; ++y) {
    size_t colour = random() % palette.size();
    for (int32_t x = 0; x < width; ++x) {
      if (random() % 5 == 0) colour = random() % palette.size();
      uint8_t* p = picture.At(x, y);
      std::copy(palette[colour].begin(), palette[colour].end(), p);
      p[3] = 0xFF;
    }
  }
  // Every colour at least once, so that the count is exact.
  for (size_t i = 0; i < palette.size() && i < size_t(width) * size_t(height); ++i) {
    uint8_t* p = picture.At(int32_t(i % size_t(width)), int32_t(i / size_t(width)));
    std::copy(palette[i].begin(), palette[i].end(), p);
  }
  return picture;
}

// Writes a PNG of colour type `type` (RGB, RGBA or grey) and `depth` bits a sample;
// a 16-bit sample is the 8-bit value × 257 unless `widen` says otherwise.
void SavePng(const std::string& path, const TRgbaPicture& picture, int type, int depth,
             uint16_t (*widen)(uint8_t, size_t) = nullptr, bool interlaced = false) {
  const size_t channels = type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                          : type == PNG_COLOR_TYPE_GRAY    ? 1
                                                           : 3;
  std::vector<TBytes> rows(size_t(picture.height));
  size_t sample = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgba[4 * (size_t(y) * size_t(picture.width) + size_t(x))];
      for (size_t c = 0; c < channels; ++c) {
        if (depth == 8) {
          rows[size_t(y)].push_back(p[c]);
        } else {
          const uint16_t wide = widen != nullptr ? widen(p[c], sample++) : uint16_t(p[c] * 257);
          rows[size_t(y)].push_back(uint8_t(wide >> 8));
          rows[size_t(y)].push_back(uint8_t(wide));
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (TBytes& row : rows) pointers.push_back(row.data());
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), depth, type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A BMP of 24 or 32 bits a pixel, bottom-up. With `alphaMask`, a 32-bit BMP
// has a BITMAPV4HEADER whose masks put alpha in the fourth byte; without it,
// the fourth byte is `filler` and means nothing.
TBytes MakeTrueColourBmp(const TRgbaPicture& picture, int bits, bool alphaMask, uint8_t filler) {
  const size_t infoSize = alphaMask ? 108 : 40;
  const size_t stride = (size_t(picture.width) * size_t(bits) / 8 + 3) & ~size_t{3};
  const size_t offBits = 14 + infoSize;
  TBytes bmp(offBits + stride * size_t(picture.height), 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  qtl::writer::PutLE32(bmp, 2, uint32_t(bmp.size()));
  qtl::writer::PutLE32(bmp, 10, uint32_t(offBits));
  qtl::writer::PutLE32(bmp, 14, uint32_t(infoSize));
  qtl::writer::PutLE32(bmp, 18, uint32_t(picture.width));
  qtl::writer::PutLE32(bmp, 22, uint32_t(picture.height));
  bmp[26] = 1;
  bmp[28] = uint8_t(bits);
  if (alphaMask) {
    qtl::writer::PutLE32(bmp, 30, 3);  // BI_BITFIELDS
    qtl::writer::PutLE32(bmp, 54, 0x00FF0000);
    qtl::writer::PutLE32(bmp, 58, 0x0000FF00);
    qtl::writer::PutLE32(bmp, 62, 0x000000FF);
    qtl::writer::PutLE32(bmp, 66, 0xFF000000);
  }
  for (int32_t y = 0; y < picture.height; ++y) {
    uint8_t* row = &bmp[offBits + size_t(picture.height - 1 - y) * stride];
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgba[4 * (size_t(y) * size_t(picture.width) + size_t(x))];
      uint8_t* out = row + size_t(x) * size_t(bits / 8);
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      if (bits == 32) out[3] = alphaMask ? p[3] : filler;
    }
  }
  return bmp;
}

// The RGB pixels (top-down, alpha 255) of an 8-bit BMP that qtlconv wrote,
// and its palette in order.
TRgbaPicture RgbOfBmp(const TBytes& bmp, std::vector<uint32_t>* palette = nullptr) {
  const int32_t width = int32_t(LE32(bmp, 18));
  const int32_t height = int32_t(LE32(bmp, 22));
  const uint32_t stride = qtl::writer::Stride(width);
  TRgbaPicture picture{width, height, TBytes(4 * size_t(width) * size_t(height))};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t index = bmp[1078 + size_t(height - 1 - y) * stride + size_t(x)];
      const uint8_t* entry = &bmp[54 + 4 * size_t{index}];
      uint8_t* p = picture.At(x, y);
      p[0] = entry[2];
      p[1] = entry[1];
      p[2] = entry[0];
      p[3] = 0xFF;
    }
  }
  if (palette != nullptr) {
    for (size_t i = 0; i < 256; ++i) palette->push_back(LE32(bmp, 54 + 4 * i) & 0xFFFFFF);
  }
  return picture;
}

// True-colour PNG and BMP files → qtlpack → qtlconv give the same RGB pixels,
// with the palette in the order in which the colours first appear from the top.
TEST_F(Tools, PackTakesTrueColourThatFitsAPalette) {
  struct {
    const char* name;
    int colours;
    std::function<void(const std::string&, const TRgbaPicture&)> save;
  } const inputs[] = {
      {"rgb8.png", 256, [](auto& p, auto& pic) { SavePng(p, pic, PNG_COLOR_TYPE_RGB, 8); }},
      {"rgba8.png", 40, [](auto& p, auto& pic) { SavePng(p, pic, PNG_COLOR_TYPE_RGB_ALPHA, 8); }},
      {"interlaced.png", 70,
       [](auto& p, auto& pic) { SavePng(p, pic, PNG_COLOR_TYPE_RGB, 8, nullptr, true); }},
      {"rgb16.png", 17, [](auto& p, auto& pic) { SavePng(p, pic, PNG_COLOR_TYPE_RGB, 16); }},
      {"rgba16.png", 2, [](auto& p, auto& pic) { SavePng(p, pic, PNG_COLOR_TYPE_RGB_ALPHA, 16); }},
      {"24.bmp", 256, [](auto& p, auto& pic) { Save(p, MakeTrueColourBmp(pic, 24, false, 0)); }},
      {"32.bmp", 99, [](auto& p, auto& pic) { Save(p, MakeTrueColourBmp(pic, 32, false, 0x00)); }},
      {"32-filled.bmp", 5,
       [](auto& p, auto& pic) { Save(p, MakeTrueColourBmp(pic, 32, false, 0x7F)); }},
      {"32-alpha.bmp", 1, [](auto& p, auto& pic) { Save(p, MakeTrueColourBmp(pic, 32, true, 0)); }},
  };
  uint32_t seed = 1;
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    const TRgbaPicture picture = MakePixelArt(37, 23, input.colours, seed++);
    input.save(Path(input.name), picture);
    const TRun pack = Pack("-o " + Path("p.qtl") + " " + Path(input.name));
    ASSERT_EQ(pack.status, 0) << pack.output;
    const TRun conv = Conv("-o " + Path("out.bmp") + " " + Path("p.qtl"));
    ASSERT_EQ(conv.status, 0) << conv.output;
    std::vector<uint32_t> palette;
    const TRgbaPicture back = RgbOfBmp(Load(Path("out.bmp")), &palette);
    EXPECT_EQ(back.width, picture.width);
    EXPECT_EQ(back.height, picture.height);
    EXPECT_TRUE(back.rgba == picture.rgba);
    // The palette: first appearances, top row first, then zeros.
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
      const uint32_t colour =
          uint32_t(picture.rgba[i]) << 16 | picture.rgba[i + 1] << 8 | picture.rgba[i + 2];
      if (std::find(expected.begin(), expected.end(), colour) == expected.end()) {
        expected.push_back(colour);
      }
    }
    ASSERT_EQ(expected.size(), size_t(input.colours));
    expected.resize(256, 0);
    EXPECT_EQ(palette, expected);
    // The same input gives the same file.
    ASSERT_EQ(Pack("-o " + Path("again.qtl") + " " + Path(input.name)).status, 0);
    EXPECT_EQ(Load(Path("again.qtl")), Load(Path("p.qtl")));
  }
}

// What does not fit a palette exactly is refused, with where or how much.
TEST_F(Tools, PackRefusesTrueColourThatDoesNotFit) {
  TRgbaPicture tooMany = MakePixelArt(20, 20, 256, 5);
  tooMany.At(19, 19)[0] ^= 0x55;  // the 257th colour
  tooMany.At(18, 19)[1] ^= 0x55;  // the 258th
  TRgbaPicture seeThrough = MakePixelArt(10, 6, 8, 6);
  seeThrough.At(3, 2)[3] = 0x80;
  const TRgbaPicture opaque = MakePixelArt(10, 6, 8, 7);
  struct {
    const char* name;
    std::function<void(const std::string&)> save;
    std::string message;
  } const cases[] = {
      {"many.png", [&](auto& p) { SavePng(p, tooMany, PNG_COLOR_TYPE_RGB, 8); },
       "the picture has 258 colours; a QTL picture holds 256 at most"},
      {"many.bmp", [&](auto& p) { Save(p, MakeTrueColourBmp(tooMany, 24, false, 0)); },
       "the picture has 258 colours; a QTL picture holds 256 at most"},
      {"alpha.png", [&](auto& p) { SavePng(p, seeThrough, PNG_COLOR_TYPE_RGB_ALPHA, 8); },
       "the pixel at (3, 2) is not opaque (alpha 128)"},
      {"alpha.bmp", [&](auto& p) { Save(p, MakeTrueColourBmp(seeThrough, 32, true, 0)); },
       "the pixel at (3, 2) is not opaque (alpha 128)"},
      {"wide.png",
       [&](auto& p) {
         SavePng(p, opaque, PNG_COLOR_TYPE_RGB, 16, [](uint8_t value, size_t sample) {
           return uint16_t(sample == 3 * 13 + 1 ? value * 257 + 1 : value * 257);
         });
       },
       "the pixel at (3, 1) has a 16-bit value that is no 8-bit value × 257"},
      {"cut.png",
       [&](auto& p) {
         SavePng(p, MakePixelArt(64, 64, 8, 8), PNG_COLOR_TYPE_RGB, 8);
         const TBytes png = Load(p);
         Save(p, TBytes(png.begin(), png.begin() + 100));  // into the pixel data
       },
       "the PNG file is broken"},
      {"grey16.png",
       [&](auto& p) {
         SavePng(p, opaque, PNG_COLOR_TYPE_GRAY, 16, [](uint8_t value, size_t sample) {
           return uint16_t(sample == 13 ? value * 257 + 1 : value * 257);
         });
       },
       "the pixel at (3, 1) has a 16-bit value that is no 8-bit value × 257"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.save(Path(c.name));
    const TRun run = Pack("-o " + Path("x.qtl") + " " + Path(c.name));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // Nothing leaks when libpng gives up halfway (the sanitizers would say).
    EXPECT_EQ(run.output.find("LeakSanitizer"), std::string::npos) << run.output;
    EXPECT_EQ(access(Path("x.qtl").c_str(), F_OK), -1);
  }
}

// --- The host's side of the blocks ----------------------------------------------------

// A block that cannot be locked is reported, and nothing is written from it.
TEST_F(Tools, ConvReportsABlockThatFailsToLock) {
  for (const char* n : {"1", "2"}) {  // the BITMAPINFO block, then the pixel block
    SCOPED_TRACE(std::string("lock ") + n);
    const TRun run =
        RunCommand(std::string("QTL_TEST_FAILING_LOCK=") + n + " " + QTLCONV + " --plugin " +
                   QTL_TEST_PLUGIN + " -o " + Path("x.bmp") + " " + QTL_EXAMPLES + "/sprites.qtl");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("a memory block of the picture could not be used"), std::string::npos)
        << run.output;
    EXPECT_EQ(access(Path("x.bmp").c_str(), F_OK), -1) << "no file is left behind";
  }
  // The plug-in itself is a good one when no lock fails.
  const TRun good = RunCommand(std::string(QTLCONV) + " --plugin " + QTL_TEST_PLUGIN + " -o " +
                               Path("x.bmp") + " " + QTL_EXAMPLES + "/sprites.qtl");
  EXPECT_EQ(good.status, 0) << good.output;
}

// --- The progress bar ---------------------------------------------------------------

// Runs qtlconv on a terminal (script(1) gives it one) and counts the draws of
// the progress bar.
struct TTerminalRun {
  TRun run;
  size_t draws = 0;
};
TTerminalRun RunOnTerminal(const std::string& command) {
  TTerminalRun result;
  result.run = RunCommand("script -qec '" + command + "' /dev/null");
  const std::string& output = result.run.output;
  // Every draw begins with CR; the terminal makes each LF a CR LF.
  result.draws = size_t(std::count(output.begin(), output.end(), '\r')) -
                 size_t(std::count(output.begin(), output.end(), '\n'));
  return result;
}

// The plug-in calls back after every unit; the bar is drawn again only when
// the percent it shows changes, at most 101 times, and not at all for work
// that is over at once.
TEST_F(Tools, TheProgressBarIsDrawnOnlyWhenItChanges) {
  if (RunCommand("script --version").status != 0) GTEST_SKIP() << "no script(1)";
  // A chroot with /dev but not /dev/pts has no pseudo-terminals to give.
  if (RunCommand("script -qec true /dev/null").status != 0) {
    GTEST_SKIP() << "script(1) cannot open a pseudo-terminal here (is /dev/pts mounted?)";
  }
  const std::string conv = std::string(QTLCONV) + " --plugin " + QTL_TEST_PLUGIN + " -o " +
                           Path("x.bmp") + " " + QTL_EXAMPLES + "/sprites.qtl";
  // 200000 calls over 0.8 s: long enough for the bar to be wanted.
  const TTerminalRun slow = RunOnTerminal("QTL_TEST_PROGRESS=200000,800 " + conv);
  ASSERT_EQ(slow.run.status, 0) << slow.run.output;
  EXPECT_GE(slow.draws, 2u) << slow.run.output;
  EXPECT_LE(slow.draws, 101u);
  EXPECT_NE(slow.run.output.find("] 100%\r\n"), std::string::npos)
      << slow.run.output.substr(0, 400);
  EXPECT_NE(slow.run.output.find("wrote " + Path("x.bmp")), std::string::npos);
  // The same calls at once: no bar.
  const TTerminalRun fast = RunOnTerminal("QTL_TEST_PROGRESS=200000,0 " + conv);
  ASSERT_EQ(fast.run.status, 0) << fast.run.output;
  EXPECT_EQ(fast.draws, 0u) << fast.run.output;
  // --no-progress draws nothing, however long it takes.
  const TTerminalRun quiet =
      RunOnTerminal("QTL_TEST_PROGRESS=20000,400 " + conv + " --no-progress");
  ASSERT_EQ(quiet.run.status, 0) << quiet.run.output;
  EXPECT_EQ(quiet.draws, 0u) << quiet.run.output;
}

// The Windows build of qtlconv, through the real qtlimp.spi under Wine, writes
// the same files as this one.
TEST_F(Tools, WindowsAndLinuxBuildsWriteTheSameFiles) {
  const std::string windowsConv = std::string(QTL_WIN32_BUILD) + "/qtlconv.exe";
  if (access(windowsConv.c_str(), X_OK) != 0 || access(QTL_WINE_RUN, X_OK) != 0) {
    GTEST_SKIP() << "no win32 build to compare with";
  }
  for (const char* example : {"sprites.qtl", "sprites-raw.qtl", "yuuyake.qtl"}) {
    SCOPED_TRACE(example);
    const std::string input = std::string(QTL_EXAMPLES) + "/" + example;
    ASSERT_EQ(Conv("-o " + Path("linux.bmp") + " " + input).status, 0);
    const TRun wine = RunCommand(std::string("cd '") + dir_ + "' && " + QTL_WINE_RUN + " " +
                                 windowsConv + " -o windows.bmp " + input);
    ASSERT_EQ(wine.status, 0) << wine.output;
    EXPECT_EQ(Load(Path("windows.bmp")), Load(Path("linux.bmp")));
  }
}

// The Windows builds take the system's code page (932 under Wine with a
// Japanese locale), or --code-page, and show the comment in UTF-8.
TEST_F(Tools, WindowsBuildsConvertTheComment) {
  const std::string windows = std::string(QTL_WIN32_BUILD) + "/";
  if (access((windows + "qtlconv.exe").c_str(), X_OK) != 0 || access(QTL_WINE_RUN, X_OK) != 0) {
    GTEST_SKIP() << "no win32 build to run";
  }
  // Runs a program of the win32 build in the test's folder, in a locale.
  auto wine = [&](const std::string& locale, const std::string& command) {
    return RunCommand("cd '" + dir_ + "' && LC_ALL=" + locale + " " + QTL_WINE_RUN + " " + windows +
                      command);
  };
  const std::string yuuyake = std::string(QTL_EXAMPLES) + "/yuuyake.qtl";
  const TRun japanese = wine("ja_JP.UTF-8", "qtlconv.exe --info " + yuuyake);
  ASSERT_EQ(japanese.status, 0) << japanese.output;
  EXPECT_EQ(ShownComment(japanese.output), "夕焼けの空\n            ドット絵　作者")
      << japanese.output;
  // With another system code page, --code-page 932; bytes that are not
  // valid there become U+FFFD.
  qtl::writer::TQtlPicture mixed = qtl::writer::MakeTestPicture(4, 4, true);
  mixed.comment = "\x97\x5b\x81 cd\xa0";
  Save(Path("mixed.qtl"), qtl::writer::WriteQtl(mixed));
  const TRun shown = wine("C.UTF-8", "qtlconv.exe --info --code-page 932 mixed.qtl");
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_EQ(ShownComment(shown.output), "夕\xEF\xBF\xBD cd\xEF\xBF\xBD") << shown.output;
  // Wine passes the arguments in the system's code page (1252 here): é is
  // there, and code page 932 has no place for it.
  Save(Path("in.bmp"), MakeBmp(qtl::writer::MakeTestPicture(4, 4, false), false));
  const TRun utf8 = wine("C.UTF-8", "qtlpack.exe --code-page 65001 --comment café -o u.qtl in.bmp");
  ASSERT_EQ(utf8.status, 0) << utf8.output;
  EXPECT_EQ(StoredComment(Load(Path("u.qtl"))), "caf\xC3\xA9");
  const TRun refused =
      wine("C.UTF-8", "qtlpack.exe --code-page 932 --comment café -o j.qtl in.bmp");
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("code page 932 has no place for \"é\" (U+00E9)"), std::string::npos)
      << refused.output;
}

}  // namespace
