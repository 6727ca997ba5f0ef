// qtlconv and qtlpack as a person runs them: exit status, messages and files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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

TEST_F(Tools, DecodesEveryExample) {
  for (const char* example : {"sprites.qtl", "sprites-raw.qtl", "yuuyake.qtl"}) {
    SCOPED_TRACE(example);
    const std::string out = Path("out.bmp");
    const TRun run = Conv(std::string("-o ") + out + " " + QTL_EXAMPLES + "/" + example);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("interface 00IN"), std::string::npos) << run.output;
    const TBytes bmp = Load(out);
    ASSERT_GT(bmp.size(), 1078u);
    const uint32_t stride = qtl::writer::Stride(int32_t(LE32(bmp, 18)));
    EXPECT_EQ(bmp.size(), 1078u + stride * LE32(bmp, 22));
    const TBytes png = Load(Path("out.png"));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(TBytes(png.begin() + 1, png.begin() + 4), TBytes({'P', 'N', 'G'}));
  }
}

TEST_F(Tools, InfoOffsetAndMemory) {
  const std::string embedded = std::string(QTL_EXAMPLES) + "/embedded-at-512.bin";
  const TRun info = Conv("--info --offset 512 " + embedded);
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("64 x 16, 8 bits per pixel"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Sprite sheet: ball, heart, gem, tree"), std::string::npos);

  EXPECT_EQ(Conv("--offset 512 -o " + Path("file.bmp") + " " + embedded).status, 0);
  EXPECT_EQ(Conv("--memory --offset 512 -o " + Path("memory.bmp") + " " + embedded).status, 0);
  EXPECT_EQ(Conv("-o " + Path("plain.bmp") + " " + QTL_EXAMPLES + "/sprites.qtl").status, 0);
  EXPECT_EQ(Load(Path("file.bmp")), Load(Path("plain.bmp")));
  EXPECT_EQ(Load(Path("memory.bmp")), Load(Path("plain.bmp")));
}

TEST_F(Tools, ExplainsWhatIsWrongWithAFile) {
  const TBytes good = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(20, 10, false));
  TBytes broken = good;
  qtl::writer::PutLE32(broken, qtl::writer::kWidthOffset, 0);
  Save(Path("truncated.qtl"), TBytes(good.begin(), good.end() - 5));
  Save(Path("broken.qtl"), broken);
  Save(Path("other.qtl"), TBytes({'G', 'I', 'F', '8', '9', 'a'}));
  struct {
    std::string file;
    std::string message;
  } const cases[] = {
      {Path("truncated.qtl"), "the file ends too early"},
      {Path("broken.qtl"), "the file is broken"},
      {Path("other.qtl"), "the plug-in does not take this file"},
      {Path("missing.qtl"), "the file could not be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (const char* mode : {"", "--memory "}) {
      const TRun run = Conv(mode + c.file + " -o " + Path("x.bmp"));
      EXPECT_NE(run.status, 0);
      EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
  }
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
    const TRun conv = Conv("-o " + Path("out.bmp") + " " + Path("p.qtl"));
    ASSERT_EQ(conv.status, 0) << conv.output;
    EXPECT_NE(conv.output.find("round trip"), std::string::npos);
    ExpectBmpOf(Path("out.bmp"), picture);
    // The PNG that qtlconv wrote packs to the same picture again.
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

}  // namespace
