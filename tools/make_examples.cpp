// Writes the example pictures of examples/ (run from the build; the output is
// committed, so that the examples are the same on every machine).
//
//   make_examples FOLDER
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "writer/qtl_writer.h"

namespace {

using qtl::writer::TQtlPicture;

// A small palette of sixteen colours (blue, green, red, 0), the rest black.
void SetPalette(TQtlPicture& picture) {
  static const uint8_t kColours[16][3] = {
      {0x20, 0x18, 0x10}, {0xF0, 0xF0, 0xF0}, {0x30, 0x30, 0xD0}, {0x30, 0xB0, 0x30},
      {0xD0, 0x60, 0x20}, {0x20, 0xD0, 0xF0}, {0x90, 0x40, 0x90}, {0x60, 0x60, 0x60},
      {0xC0, 0x70, 0x20}, {0xF0, 0xC0, 0x90}, {0x40, 0x80, 0x20}, {0xC0, 0xC0, 0xC0},
      {0x50, 0x30, 0xA0}, {0xA0, 0xE0, 0x60}, {0x20, 0x20, 0x60}, {0xFF, 0xFF, 0xFF},
  };
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) picture.palette[size_t(i * 4 + c)] = kColours[i][c];
  }
}

// A sheet of four 16 x 16 sprites on a dark ground: a ball, a heart, a gem and
// a tree. Rows are stored bottom-up; the drawing is in top-down coordinates.
TQtlPicture SpriteSheet() {
  TQtlPicture picture;
  picture.width = 64;
  picture.height = 16;
  picture.coded = true;
  picture.comment = "Sprite sheet: ball, heart, gem, tree";
  SetPalette(picture);
  const uint32_t stride = qtl::writer::Stride(picture.width);
  picture.pixels.assign(size_t(stride) * size_t(picture.height), 0);
  auto put = [&](int x, int y, uint8_t colour) {
    picture.pixels[size_t(picture.height - 1 - y) * stride + size_t(x)] = colour;
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int dx = 2 * x - 15, dy = 2 * y - 15;
      if (dx * dx + dy * dy <= 196) put(x, y, dx + dy < -8 ? 9 : 8);  // ball with a highlight
      // (u^2 + v^2 - 1)^3 <= u^2 v^3, the heart curve, with v pointing up.
      const double u = (x - 7.5) / 6.5, v = (7.0 - y) / 6.5 + 0.1;
      const double r = u * u + v * v - 1.0;
      if (r * r * r <= u * u * v * v * v) put(16 + x, y, 2);
      if (std::abs(x - 8) + std::abs(y - 8) <= 7) put(32 + x, y, std::abs(x - 8) < 2 ? 5 : 4);
      if (y < 12 && std::abs(x - 8) <= y / 2) put(48 + x, y, 3);  // tree top
      if (y >= 12 && x >= 7 && x <= 8) put(48 + x, y, 10);        // trunk
    }
  }
  return picture;
}

// Bands of colour with a comment in code page 932 ("Yuuyake no sora" on the
// first line, "dot-e, sakusha" on the second).
TQtlPicture JapaneseComment() {
  TQtlPicture picture = qtl::writer::MakeTestPicture(30, 20, true);
  picture.comment =
      "\x97\x5b\x8f\xc4\x82\xaf\x82\xcc\x8b\xf3\n"
      "\x83\x68\x83\x62\x83\x67\x8a\x47\x81\x40\x8d\xec\x8e\xd2";
  SetPalette(picture);
  return picture;
}

bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples FOLDER\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  TQtlPicture sprites = SpriteSheet();
  TQtlPicture raw = sprites;
  raw.coded = false;
  raw.comment = "Sprite sheet, stored raw";
  // The same picture inside a larger file, at offset 512.
  std::vector<uint8_t> embedded(512, 0);
  const std::vector<uint8_t> spriteFile = qtl::writer::WriteQtl(sprites);
  embedded.insert(embedded.end(), spriteFile.begin(), spriteFile.end());

  const bool ok = Save(folder + "sprites.qtl", spriteFile) &&
                  Save(folder + "sprites-raw.qtl", qtl::writer::WriteQtl(raw)) &&
                  Save(folder + "yuuyake.qtl", qtl::writer::WriteQtl(JapaneseComment())) &&
                  Save(folder + "embedded-at-512.bin", embedded);
  if (!ok) std::fprintf(stderr, "make_examples: could not write to %s\n", folder.c_str());
  return ok ? 0 : 1;
}
