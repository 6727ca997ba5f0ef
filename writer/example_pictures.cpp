// The pictures of examples/, defined once: make_examples writes them, and the
// tests that decode the committed files compare against them.
#include "writer/example_pictures.h"

#include <algorithm>
#include <cstddef>

namespace qtl::writer {

namespace {

// Colours are written 0xRRGGBB; a palette entry is blue, green, red, 0.
template <size_t N>
void SetPalette(TQtlPicture& picture, const uint32_t (&colours)[N]) {
  for (size_t i = 0; i < N; ++i) {
    picture.palette[i * 4 + 0] = static_cast<uint8_t>(colours[i]);
    picture.palette[i * 4 + 1] = static_cast<uint8_t>(colours[i] >> 8);
    picture.palette[i * 4 + 2] = static_cast<uint8_t>(colours[i] >> 16);
  }
}

// An empty picture of the ground colour 0, drawn on in top-down coordinates
// (the rows are stored bottom-up).
class TCanvas {
 public:
  TCanvas(TQtlPicture& picture, int32_t width, int32_t height) : picture_(picture) {
    picture.width = width;
    picture.height = height;
    stride_ = Stride(width);
    picture.pixels.assign(size_t{stride_} * size_t(height), 0);
  }
  void Put(int x, int y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= picture_.width || y >= picture_.height) return;
    picture_.pixels[size_t(picture_.height - 1 - y) * stride_ + size_t(x)] = colour;
  }

 private:
  TQtlPicture& picture_;
  uint32_t stride_ = 0;
};

// --- The sprite sheet ------------------------------------------------------------------------

enum : uint8_t { kGround, kOutline, kWhite, kBall, kHeart = kBall + 3, kGem = kHeart + 3 };
enum : uint8_t { kLeaves = kGem + 3, kTrunk = kLeaves + 3, kTrunkShade };

const uint32_t kSpriteColours[] = {
    0x1B2030, 0x0C0D14, 0xFFFFFF,  // ground, outline, highlight
    0x8FD0FF, 0x3A8EE6, 0x1F4FA8,  // ball: light, middle, shade
    0xFF9C9C, 0xE33B48, 0x9C1E36,  // heart
    0xB8FFF6, 0x35D3C3, 0x15808A,  // gem
    0x8BE05A, 0x3FA83A, 0x23662E,  // leaves
    0x8A5A2E, 0x5A3619,            // trunk, its shade
};

// A sprite as drawn: '.' ground, 'k' outline, 'w' highlight, 'L', 'M' and 'D'
// the sprite's own light, middle and shade, 't' and 'T' the trunk's colours.
struct TSprite {
  uint8_t shades;  // the palette index of 'L'; 'M' and 'D' follow it
  const char* rows[16];
};

const TSprite kSprites[] = {
    {kBall,
     {
         "................",
         ".....kkkkkk.....",
         "...kkLLMMMMkk...",
         "..kLwwLMMMMMMk..",
         "..kLwLMMMMMMMk..",
         ".kLLLMMMMMMMMDk.",
         ".kLMMMMMMMMMMDk.",
         ".kMMMMMMMMMMMDk.",
         ".kMMMMMMMMMMDDk.",
         ".kMMMMMMMMMMDDk.",
         ".kMMMMMMMMMDDDk.",
         "..kMMMMMMMDDDk..",
         "..kDMMMMMDDDDk..",
         "...kkDDDDDDkk...",
         ".....kkkkkk.....",
         "................",
     }},
    {kHeart,
     {
         "................",
         "................",
         "..kkkk....kkkk..",
         ".kLLMMk..kMMMMk.",
         "kLwwMMMkkMMMMMDk",
         "kLwMMMMMMMMMMMDk",
         "kMMMMMMMMMMMMMDk",
         "kMMMMMMMMMMMMDDk",
         ".kMMMMMMMMMMDDk.",
         "..kMMMMMMMMDDk..",
         "...kMMMMMMDDk...",
         "....kMMMMDDk....",
         ".....kMMDDk.....",
         "......kMDk......",
         ".......kk.......",
         "................",
     }},
    {kGem,
     {
         "................",
         "................",
         "....kkkkkkkk....",
         "...kLwLLMMMMk...",
         "..kLwLLMMMMMDk..",
         ".kLLLMMMMMMMDDk.",
         "kDDDDDDDDDDDDDDk",
         ".kMLLMMMMMMDDDk.",
         "..kMLMMMMMDDDk..",
         "...kMLMMMMDDk...",
         "....kMLMMDDk....",
         ".....kMLMDk.....",
         "......kMDk......",
         ".......kk.......",
         "................",
         "................",
     }},
    {kLeaves,
     {
         ".....kkkkkk.....",
         "...kkLLMMMMkk...",
         "..kLLwLMMMMMMk..",
         ".kLwLMMMMMLMMDk.",
         ".kLLMMMMMLLMMDk.",
         "kLMMMMMMMMMMMMDk",
         "kMMMLMMMMMMMMDDk",
         "kMMLLMMMMMMMDDDk",
         ".kMMMMMMMMDDDDk.",
         "..kDMMMMMDDDDk..",
         "...kkDDDDDDkk...",
         ".....kktTkk.....",
         "......ktTk......",
         "......ktTk......",
         ".....kttTTk.....",
         ".....kkkkkk.....",
     }},
};

uint8_t SpriteColour(char c, uint8_t shades) {
  switch (c) {
    case 'k':
      return kOutline;
    case 'w':
      return kWhite;
    case 'L':
      return shades;
    case 'M':
      return uint8_t(shades + 1);
    case 'D':
      return uint8_t(shades + 2);
    case 't':
      return kTrunk;
    case 'T':
      return kTrunkShade;
    default:
      return kGround;
  }
}

// --- The evening sky -------------------------------------------------------------------------

enum : uint8_t { kSunColour = 10, kFarHillColour, kNearHillColour, kStarColour };

const uint32_t kSkyColours[] = {
    0x1A1040, 0x2A1858, 0x43206C, 0x652A78, 0x8C2F72,  // blue-violet to plum
    0xB8365E, 0xDC4A45, 0xEF6F35, 0xF79A35, 0xFFD25C,  // crimson to the yellow glow
    0xFFF4C0, 0x3B1838, 0x1A0A1C, 0xF0E6FF,            // sun, far and near hills, stars
};
static_assert(sizeof kSkyColours / sizeof kSkyColours[0] == kEveningSkyColours);

// The bands from the top, each from its first row down (colour i is band i),
// thinner towards the horizon.
const int kBandTops[] = {0, 13, 24, 33, 41, 48, 54, 59, 64, 69};
constexpr int kBands = sizeof kBandTops / sizeof kBandTops[0];

// The sky's colour: at each boundary the two colours mix over three rows, a
// quarter, a half and three quarters of the lower one, in a pattern that
// shifts from row to row so that no pixel of the lower colour sits on another.
uint8_t SkyColour(int x, int y) {
  int band = 0;
  while (band + 1 < kBands && kBandTops[band + 1] <= y + 1) ++band;
  // `band` is the lower colour of a boundary that starts on this row or the
  // row above, or the band itself below its boundary rows.
  const int fromTop = y - kBandTops[band];
  if (band == 0 || fromTop > 1) return uint8_t(band);
  const bool lower = fromTop == -1 ? x % 4 == 0 : fromTop == 0 ? x % 2 == 1 : x % 4 != 2;
  return uint8_t(lower ? band : band - 1);
}

// A rounded hill: how far above its foot the ridge stands at x.
struct THill {
  int centre, halfWidth, height;
  int At(int x) const {
    const int d = x - centre;
    if (d <= -halfWidth || d >= halfWidth) return 0;
    return height - height * d * d / (halfWidth * halfWidth);
  }
};

// The ridge's row at x: the highest of the hills standing on `foot`.
template <size_t N>
int Ridge(const THill (&hills)[N], int foot, int x) {
  int rise = 0;
  for (const THill& hill : hills) rise = std::max(rise, hill.At(x));
  return foot - rise;
}

const THill kFarHills[] = {{14, 34, 18}, {60, 24, 7}, {128, 14, 6}, {150, 36, 20}};
const THill kNearHills[] = {{10, 50, 20}, {70, 44, 12}, {140, 46, 16}};
constexpr int kFarFoot = 76, kNearFoot = 90;

}  // namespace

// A sheet of four 16 x 16 sprites, each outlined and lit from the top left: a
// ball, a heart, a gem and a tree.
TQtlPicture ExampleSpriteSheet() {
  TQtlPicture picture;
  picture.coded = true;
  picture.comment = "Sprite sheet: ball, heart, gem, tree";
  SetPalette(picture, kSpriteColours);
  TCanvas canvas(picture, 64, 16);
  for (int s = 0; s < 4; ++s) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        canvas.Put(16 * s + x, y, SpriteColour(kSprites[s].rows[y][x], kSprites[s].shades));
      }
    }
  }
  return picture;
}

// The sun setting behind two rows of hills, pines on the near ones, the first
// stars above. The comment is in code page 932: "Yuuyake no sora" (evening
// sky) on the first line, "dot-e, sakusha" (pixel art, its maker) on the
// second.
TQtlPicture ExampleEveningSky() {
  TQtlPicture picture;
  picture.coded = true;
  picture.comment =
      "\x97\x5b\x8f\xc4\x82\xaf\x82\xcc\x8b\xf3\n"
      "\x83\x68\x83\x62\x83\x67\x8a\x47\x81\x40\x8d\xec\x8e\xd2";
  SetPalette(picture, kSkyColours);
  const int width = 160, height = 90;
  TCanvas canvas(picture, width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) canvas.Put(x, y, SkyColour(x, y));
  }
  const int stars[][2] = {{9, 4},   {27, 11}, {46, 3},  {63, 8},  {85, 2},  {101, 12},
                          {122, 5}, {140, 9}, {153, 2}, {74, 17}, {17, 19}, {132, 18}};
  for (const auto& star : stars) canvas.Put(star[0], star[1], kStarColour);
  const int sunX = 104, sunY = 72, sunRadius = 10;
  for (int dy = -sunRadius; dy <= sunRadius; ++dy) {
    for (int dx = -sunRadius; dx <= sunRadius; ++dx) {
      if (dx * dx + dy * dy <= sunRadius * sunRadius + sunRadius) {
        canvas.Put(sunX + dx, sunY + dy, kSunColour);
      }
    }
  }
  for (int x = 0; x < width; ++x) {
    for (int y = Ridge(kFarHills, kFarFoot, x); y < height; ++y) canvas.Put(x, y, kFarHillColour);
    for (int y = Ridge(kNearHills, kNearFoot, x); y < height; ++y)
      canvas.Put(x, y, kNearHillColour);
  }
  // Pines on the near ridge: a trunk and tiers that widen downwards.
  for (const int pineX : {28, 35, 121}) {
    const int foot = Ridge(kNearHills, kNearFoot, pineX);
    for (int up = 1; up <= 10; ++up) {
      const int half = up <= 2 ? 0 : (10 - up) / 2 + (up % 3 == 0 ? 1 : 0);
      for (int dx = -half; dx <= half; ++dx) canvas.Put(pineX + dx, foot - up, kNearHillColour);
    }
  }
  return picture;
}

}  // namespace qtl::writer
