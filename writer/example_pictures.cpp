// The pictures of examples/, defined once: make_examples writes them, and the
// tests that decode the committed files compare against them.
#include "writer/example_pictures.h"

#include <cstdlib>

namespace qtl::writer {

namespace {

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

}  // namespace

// A sheet of four 16 x 16 sprites on a dark ground: a ball, a heart, a gem and
// a tree. Rows are stored bottom-up; the drawing is in top-down coordinates.
TQtlPicture ExampleSpriteSheet() {
  TQtlPicture picture;
  picture.width = 64;
  picture.height = 16;
  picture.coded = true;
  picture.comment = "Sprite sheet: ball, heart, gem, tree";
  SetPalette(picture);
  const uint32_t stride = Stride(picture.width);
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
TQtlPicture ExampleJapaneseComment() {
  TQtlPicture picture = MakeTestPicture(30, 20, true);
  picture.comment =
      "\x97\x5b\x8f\xc4\x82\xaf\x82\xcc\x8b\xf3\n"
      "\x83\x68\x83\x62\x83\x67\x8a\x47\x81\x40\x8d\xec\x8e\xd2";
  SetPalette(picture);
  return picture;
}

}  // namespace qtl::writer
