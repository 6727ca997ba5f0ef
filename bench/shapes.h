// The pictures the benchmarks decode: 4096 x 4096 pixels of 8 bits, made the
// same way on every platform (a fixed-seed generator of our own, not the
// standard library's distributions). Besides the extremes (one colour, all
// literals) there are pixel-art sprite sheets, which carry the speed targets,
// and a family of mixes along three axes (the share of literal units, the
// lengths of runs, the lengths of literal stretches), which shows that no mix
// in between falls off a cliff.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qtl::bench {

inline constexpr int32_t kSide = 4096;
inline constexpr size_t kPixelBytes = size_t{kSide} * kSide;  // the stride is the width

enum class TShape {
  OneColour,   // a single value: runs of 255
  Sprite,      // runs of 1 to 40 between detailed stretches; about half the pixels literals
  Literals,    // no two equal neighbours: nothing but literals
  Sheet,       // a sprite sheet: outlined, dithered, mirrored sprites on tiled flat ground
  DenseSheet,  // the same with smaller cells, more of them drawn at 2x, more dithering
  // The family: literal units in percent, run lengths (short: 2-4, mixed:
  // 2-40 short-heavy, long: 8-255 long-heavy), literal stretches of 1 to n.
  L10ShortS3,
  L50ShortS3,
  L90ShortS3,
  L10MixedS10,
  L50MixedS10,
  L90MixedS10,
  L10LongS64,
  L50LongS64,
  L90LongS64,
  L50ShortS64,
  L50LongS3,
};

inline constexpr TShape kShapes[] = {
    TShape::OneColour,   TShape::Sprite,      TShape::Literals,    TShape::Sheet,
    TShape::DenseSheet,  TShape::L10ShortS3,  TShape::L50ShortS3,  TShape::L90ShortS3,
    TShape::L10MixedS10, TShape::L50MixedS10, TShape::L90MixedS10, TShape::L10LongS64,
    TShape::L50LongS64,  TShape::L90LongS64,  TShape::L50ShortS64, TShape::L50LongS3,
};

// The sprite sheets, on which the decoder is held to its targets.
inline bool IsSheet(TShape shape) {
  return shape == TShape::Sheet || shape == TShape::DenseSheet;
}

const char* ShapeName(TShape shape);

// The pixel rows of a shape, bottom row first.
std::vector<uint8_t> MakePixels(TShape shape);

// How a coded stream is made up, for the tables.
struct TCodeStats {
  size_t runs = 0;
  size_t literals = 0;
  size_t Units() const { return runs + literals; }
};
TCodeStats CountUnits(const std::vector<uint8_t>& code, size_t pixelBytes);

// A whole QTL file holding `pixels` as a kSide x kSide picture, raw or coded.
std::vector<uint8_t> MakeQtlFile(const std::vector<uint8_t>& pixels, bool coded);

}  // namespace qtl::bench
