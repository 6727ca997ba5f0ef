// The pictures the benchmarks decode: 4096 x 4096 pixels of 8 bits in four
// shapes, made the same way on every platform (a fixed-seed generator of our
// own, not the standard library's distributions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qtl::bench {

inline constexpr int32_t kSide = 4096;
inline constexpr size_t kPixelBytes = size_t{kSide} * kSide;  // the stride is the width

enum class TShape {
  OneColour,  // a single value: runs of 255
  Sprite,     // runs of 1 to 40 between detailed stretches; about half the pixels literals
  Literals,   // no two equal neighbours: nothing but literals
};

inline constexpr TShape kShapes[] = {TShape::OneColour, TShape::Sprite, TShape::Literals};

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
