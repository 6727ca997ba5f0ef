#include "bench/shapes.h"

#include <algorithm>

#include "writer/qtl_writer.h"

namespace qtl::bench {

namespace {

// xorshift64*: small, fast and the same everywhere.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Du) >> 32);
  }
  // 1 .. n
  uint32_t Upto(uint32_t n) { return 1 + Next() % n; }
  // A pixel value other than `previous`.
  uint8_t Other(uint8_t previous) {
    uint8_t value;
    do {
      value = static_cast<uint8_t>(Next());
    } while (value == previous);
    return value;
  }

 private:
  uint64_t state_;
};

// --- The family of mixes ----------------------------------------------------------

enum class TRuns { Short, Mixed, Long };

struct TMix {
  uint32_t literalPercent;  // of the coded units
  TRuns runs;
  uint32_t longestStretch;  // literal stretches of 1 .. this
};

TMix MixOf(TShape shape) {
  switch (shape) {
    case TShape::L10ShortS3:
      return {10, TRuns::Short, 3};
    case TShape::L50ShortS3:
      return {50, TRuns::Short, 3};
    case TShape::L90ShortS3:
      return {90, TRuns::Short, 3};
    case TShape::L10MixedS10:
      return {10, TRuns::Mixed, 10};
    case TShape::L50MixedS10:
      return {50, TRuns::Mixed, 10};
    case TShape::L90MixedS10:
      return {90, TRuns::Mixed, 10};
    case TShape::L10LongS64:
      return {10, TRuns::Long, 64};
    case TShape::L50LongS64:
      return {50, TRuns::Long, 64};
    case TShape::L90LongS64:
      return {90, TRuns::Long, 64};
    case TShape::L50ShortS64:
      return {50, TRuns::Short, 64};
    case TShape::L50LongS3:
      return {50, TRuns::Long, 3};
    default:
      return {50, TRuns::Mixed, 10};
  }
}

uint32_t RunLength(TRuns runs, TRandom& random) {
  switch (runs) {
    case TRuns::Short:
      return 1 + random.Upto(3);
    case TRuns::Mixed: {
      // Short-heavy: a third of length 2, then ever fewer up to 40.
      const uint32_t bucket = random.Next() % 100;
      if (bucket < 35) return 2;
      if (bucket < 60) return 2 + random.Upto(2);
      if (bucket < 80) return 4 + random.Upto(4);
      if (bucket < 93) return 8 + random.Upto(8);
      return 16 + random.Upto(24);
    }
    case TRuns::Long: {
      // Long-heavy: 8 .. 255, denser towards the long end.
      const uint32_t u = random.Next() % 248;
      return 255 - u * u / 248;
    }
  }
  return 2;
}

void FillMix(std::vector<uint8_t>& pixels, TMix mix, TRandom& random) {
  // A segment is a literal stretch with the chance that makes literals the
  // given share of the units (a run is one unit, a stretch its mean length).
  const double p = mix.literalPercent / 100.0;
  const double meanStretch = (mix.longestStretch + 1) / 2.0;
  const auto stretchChance = static_cast<uint32_t>(65536 * p / (meanStretch * (1 - p) + p));
  uint8_t previous = 0;
  for (size_t i = 0; i < pixels.size();) {
    const bool stretch = (random.Next() & 0xFFFF) < stretchChance;
    const size_t length = std::min<size_t>(
        stretch ? random.Upto(mix.longestStretch) : RunLength(mix.runs, random), pixels.size() - i);
    if (stretch) {
      for (size_t k = 0; k < length; ++k) pixels[i + k] = previous = random.Other(previous);
    } else {
      previous = random.Other(previous);
      std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(i), length, previous);
    }
    i += length;
  }
}

// --- Sprite sheets -------------------------------------------------------------------

struct TSheetStyle {
  uint32_t cell;           // the grid the sprites sit in
  uint32_t doublePercent;  // sprites drawn at 2x
  uint32_t ditherPercent;  // sprites with a checkerboard-dithered band
  uint32_t detailOdds;     // one pixel in this many of a sprite is a detail colour
  uint32_t tile;           // the ground's tiles
  uint32_t speckEvery;     // one pixel of ground in this many is a speck
};

// One sprite, designed at `size` x `size` and drawn `scale` times as large
// with its top left corner at (left, top): a shape mirrored about its middle,
// in three bands of colour (one of them maybe dithered), with a few details,
// and a one-pixel outline wherever the shape meets the ground.
void DrawSprite(std::vector<uint8_t>& pixels, uint32_t left, uint32_t top, uint32_t size,
                uint32_t scale, bool dithered, uint32_t detailOdds, TRandom& random) {
  const uint32_t half = size / 2;
  const uint32_t height = size - random.Next() % (size / 4 + 1);
  const auto outline = static_cast<uint8_t>(random.Next() % 16);
  uint8_t colours[5];
  for (auto& colour : colours) colour = static_cast<uint8_t>(32 + random.Next() % 224);
  std::vector<uint8_t> design(size_t{size} * size, 0);  // 0: ground
  auto at = [&](uint32_t x, uint32_t y) -> uint8_t& { return design[size_t{y} * size + x]; };
  uint32_t extent = 1 + random.Next() % half;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t step = random.Next() % 3;
    extent = std::clamp<uint32_t>(extent + step - 1, 1, half);
    const uint32_t band = y * 3 / height;
    for (uint32_t dx = 0; dx < extent; ++dx) {
      uint8_t colour = colours[band];
      if (dithered && band == 2) colour = ((dx + y) & 1) != 0 ? colours[2] : colours[3];
      if (random.Next() % detailOdds == 0) colour = colours[4];
      at(half - 1 - dx, y) = colour;  // mirrored: the same pixel on both sides
      at(half + dx, y) = colour;
    }
  }
  std::vector<uint8_t> shape = design;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      if (shape[size_t{y} * size + x] == 0) continue;
      const bool edge =
          x == 0 || y == 0 || x + 1 == size || y + 1 == size ||
          shape[size_t{y} * size + x - 1] == 0 || shape[size_t{y} * size + x + 1] == 0 ||
          shape[size_t{y - 1} * size + x] == 0 || shape[size_t{y + 1} * size + x] == 0;
      if (edge) at(x, y) = outline;
    }
  }
  for (uint32_t y = 0; y < size * scale; ++y) {
    for (uint32_t x = 0; x < size * scale; ++x) {
      const uint8_t colour = design[size_t{y / scale} * size + x / scale];
      if (colour != 0) pixels[size_t{top + y} * kSide + left + x] = colour;
    }
  }
}

void FillSheet(std::vector<uint8_t>& pixels, TSheetStyle style, TRandom& random) {
  // The ground: square tiles in two flat colours, with a speck here and there.
  const uint8_t ground[2] = {200, 201};
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      pixels[size_t{y} * kSide + x] = ground[((x / style.tile) + (y / style.tile)) & 1];
    }
  }
  for (uint32_t speck = 0; speck < kSide * kSide / style.speckEvery; ++speck) {
    pixels[random.Next() % kPixelBytes] = 202;
  }
  for (uint32_t top = 0; top + style.cell <= kSide; top += style.cell) {
    for (uint32_t left = 0; left + style.cell <= kSide; left += style.cell) {
      if (random.Next() % 100 >= 90) continue;  // an empty cell
      const uint32_t scale = random.Next() % 100 < style.doublePercent ? 2 : 1;
      const uint32_t room = (style.cell - 4) / scale;
      const uint32_t size = room - random.Next() % (room / 3);
      const bool dithered = random.Next() % 100 < style.ditherPercent;
      DrawSprite(pixels, left + 2, top + 2, size, scale, dithered, style.detailOdds, random);
    }
  }
}

}  // namespace

const char* ShapeName(TShape shape) {
  switch (shape) {
    case TShape::OneColour:
      return "one_colour";
    case TShape::Sprite:
      return "sprite";
    case TShape::Literals:
      return "literals";
    case TShape::Sheet:
      return "sheet";
    case TShape::DenseSheet:
      return "dense_sheet";
    case TShape::L10ShortS3:
      return "l10_short_s3";
    case TShape::L50ShortS3:
      return "l50_short_s3";
    case TShape::L90ShortS3:
      return "l90_short_s3";
    case TShape::L10MixedS10:
      return "l10_mixed_s10";
    case TShape::L50MixedS10:
      return "l50_mixed_s10";
    case TShape::L90MixedS10:
      return "l90_mixed_s10";
    case TShape::L10LongS64:
      return "l10_long_s64";
    case TShape::L50LongS64:
      return "l50_long_s64";
    case TShape::L90LongS64:
      return "l90_long_s64";
    case TShape::L50ShortS64:
      return "l50_short_s64";
    case TShape::L50LongS3:
      return "l50_long_s3";
  }
  return "?";
}

std::vector<uint8_t> MakePixels(TShape shape) {
  std::vector<uint8_t> pixels(kPixelBytes);
  TRandom random(0x51A7E5EEDu);
  switch (shape) {
    case TShape::OneColour:
      std::fill(pixels.begin(), pixels.end(), uint8_t{0x2A});
      break;
    case TShape::Sprite: {
      // Stretches of 1 to 40 pixels: half of them flat (one colour), half
      // detailed (every pixel differs from its neighbour).
      uint8_t previous = 0;
      for (size_t i = 0; i < pixels.size();) {
        const size_t length = std::min<size_t>(random.Upto(40), pixels.size() - i);
        if ((random.Next() & 0x100) != 0) {
          previous = random.Other(previous);
          std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(i), length, previous);
        } else {
          for (size_t k = 0; k < length; ++k) pixels[i + k] = previous = random.Other(previous);
        }
        i += length;
      }
      break;
    }
    case TShape::Literals: {
      uint8_t previous = 0;
      for (auto& pixel : pixels) pixel = previous = random.Other(previous);
      break;
    }
    case TShape::Sheet:
      FillSheet(pixels, {64, 25, 30, 24, 16, 512}, random);
      break;
    case TShape::DenseSheet:
      FillSheet(pixels, {24, 40, 70, 5, 8, 40}, random);
      break;
    default:
      FillMix(pixels, MixOf(shape), random);
      break;
  }
  return pixels;
}

TCodeStats CountUnits(const std::vector<uint8_t>& code, size_t pixelBytes) {
  TCodeStats stats;
  size_t produced = 0;
  for (size_t at = 0; produced < pixelBytes && at + 2 < code.size();) {
    if (code[at] == code[at + 1]) {
      produced += code[at + 2];
      at += 3;
      ++stats.runs;
    } else {
      ++produced;
      ++at;
      ++stats.literals;
    }
  }
  return stats;
}

std::vector<uint8_t> MakeQtlFile(const std::vector<uint8_t>& pixels, bool coded) {
  writer::TQtlPicture picture;
  picture.width = kSide;
  picture.height = kSide;
  picture.comment = "benchmark picture";
  for (size_t i = 0; i < picture.palette.size(); ++i) {
    picture.palette[i] = static_cast<uint8_t>(i);
  }
  picture.pixels = pixels;
  picture.coded = coded;
  return writer::WriteQtl(picture);
}

}  // namespace qtl::bench
