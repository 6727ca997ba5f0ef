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

}  // namespace

const char* ShapeName(TShape shape) {
  switch (shape) {
    case TShape::OneColour:
      return "one_colour";
    case TShape::Sprite:
      return "sprite";
    case TShape::Literals:
      return "literals";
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
